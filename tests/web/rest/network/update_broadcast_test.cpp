// A software update of a started vantrel from an update list that Python
// serves over TLS with a test CA the server trusts: the super administrator
// starts it over REST and polls it until it has finished, the listed file
// is in place, and a python3-websockets client of an administrator's
// session sees the progress while one of a user's session sees none. A list
// over plain HTTP, or from a server whose CA is not trusted, is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/string/str.h"
#include "crypto/md5.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"
#include "tests/support/str_test_util.h"
#include "tests/support/tls_peers.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

std::string md5(const std::string& text)
{
    return text_of(md5_hex(str(text.c_str())));
}

std::string xml_text(const std::string& text)
{
    std::string out;
    for (char c : text) out += c == '<' ? std::string("&lt;") : c == '>' ? std::string("&gt;") : std::string(1, c);
    return out;
}

class update_broadcast : public namespace_suite<update_broadcast> {
public:
    static constexpr const char* namespace_tag = "swbroadcast";

protected:
    void TearDown() override
    {
        list_server.stop(SIGKILL);
        pbx.server.stop();
    }

    // Python's http.server over TLS on 127.0.0.1:8443, serving www/.
    bool serve_list()
    {
        const std::filesystem::path pki = work.folder / "pki";
        if (!make_test_ca(pki, "Update Test CA", {{"list", "list", "IP:127.0.0.1"}})) return false;
        const std::filesystem::path www = work.folder / "www";
        std::filesystem::create_directories(www / "files");
        write_text(www / "files" / "notes.txt", "new notes");
        write_text(www / "files" / "more.txt", "more notes");
        write_text(www / "list.xml", "<update-list>"
                                     "<file link=\"https://127.0.0.1:8443/files/notes.txt\" name=\"notes.txt\" hash=\"" +
                                         md5("new notes") +
                                         "\"/><file link=\"https://127.0.0.1:8443/files/more.txt\" name=\"more.txt\" "
                                         "hash=\"" + md5("more notes") + "\"/></update-list>");
        return start_tls_file_server(list_server, ns->name, work.folder, www, pki, "list");
    }

    // With trusted, the test CA is a root the server trusts for the list.
    bool start_server(bool trusted = true)
    {
        const std::string ca = read_text(work.folder / "pki" / "ca.pem");
        pbx.prepare = [ca, trusted](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_BUILTIN_FILES, dir / "vantrel.dat");
            add_row_columns(dir / "extensions" / "1.xml", "<web_pass>web40-pw</web_pass>");
            if (trusted)
                write_table_rows(dir, "certificates",
                                 {"<row><subject>Update Test CA</subject><type>server</type><public>" + xml_text(ca) +
                                  "</public></row>"});
        };
        return pbx.start_web(*ns, "<pw_user>admin</pw_user><pw_pass>" + md5("admin-pw") +
                                      "</pw_pass><log_event_webserver>9</log_event_webserver>");
    }

    working_folder work;
    started_pbx pbx;
    peer_process list_server;
};

TEST_F(update_broadcast, an_administrators_browser_sees_the_progress_and_a_users_does_not)
{
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_EQ(std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null"), 0)
        << "python3-websockets is missing (scripts/test installs it)";
    ASSERT_TRUE(serve_list()) << read_text(work.folder / "server.out.err");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    const std::string out =
        ns->run("timeout 90 /usr/bin/python3 " + std::string(VANTREL_SOURCE_DIR) +
                "/tests/web/rest/network/update_progress_clients.py 8080 admin admin-pw 40 web40-pw "
                "https://127.0.0.1:8443/list.xml 2>&1");
    EXPECT_NE(out.find("sessions True True\n"), std::string::npos) << out;
    EXPECT_NE(out.find("started 200 true\n"), std::string::npos) << out;
    const std::string done = R"({"done": 2, "finished": true, "initiated": true, "success": true, "total": 2})";
    EXPECT_NE(out.find("polled " + done + "\n"), std::string::npos) << out << read_text(pbx.log);
    EXPECT_NE(out.find("admin_last " + done + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("admin_reports 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("user_reports 0\n"), std::string::npos) << out;
    EXPECT_EQ(read_text(pbx.dir / "notes.txt"), "new notes");
    EXPECT_EQ(read_text(pbx.dir / "more.txt"), "more notes");
}

// The progress once an update from the URL, started over REST, has ended.
std::string update_progress_after(const network_namespace& ns, const std::string& url)
{
    const std::string start = ns.run("curl -s -S --max-time 20 -u admin:admin-pw -H 'Content-Type: application/json' "
                                     "-d '{\"url\":\"" + url + "\"}' http://127.0.0.1:8080/rest/system/swupdate 2>&1");
    EXPECT_EQ(start, "true");
    std::string progress;
    EXPECT_TRUE(wait_until(
        [&] {
            progress = ns.run("curl -s -S --max-time 20 -u admin:admin-pw http://127.0.0.1:8080/rest/system/swupdate");
            return progress.find("\"finished\":true") != std::string::npos;
        },
        seconds(30), milliseconds(100)))
        << progress;
    return progress;
}

const std::string refused = R"({"total":0,"done":0,"initiated":true,"finished":true,"success":false})";

TEST_F(update_broadcast, a_list_over_plain_http_is_refused)
{
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("curl");
    ASSERT_TRUE(serve_list()) << read_text(work.folder / "server.out.err");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    EXPECT_EQ(update_progress_after(*ns, "http://127.0.0.1:8443/list.xml"), refused);
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / "notes.txt"));
}

TEST_F(update_broadcast, a_list_from_a_server_whose_ca_is_not_trusted_is_refused)
{
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("curl");
    ASSERT_TRUE(serve_list()) << read_text(work.folder / "server.out.err");
    ASSERT_TRUE(start_server(false)) << read_text(pbx.log);
    EXPECT_EQ(update_progress_after(*ns, "https://127.0.0.1:8443/list.xml"), refused);
    EXPECT_FALSE(std::filesystem::exists(pbx.dir / "notes.txt"));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
