// Images, charts, the access list, hold music and wave files, and the
// archives a session downloads, with real clients on a started vantrel in
// a namespace of the test's own: curl sends and fetches, cmp compares what
// came back with what went, file(1) reads the charts and tar the archives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/string/str.h"
#include "crypto/md5.h"
#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"
#include "tests/support/str_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string web = "http://127.0.0.1:8080";
const std::string host = "-H 'Host: pbx.example.test'";

class stored_files_peers : public namespace_suite<stored_files_peers> {
public:
    static constexpr const char* namespace_tag = "storedfiles";

protected:
    void TearDown() override { pbx.server.stop(); }

    bool start_server()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_BUILTIN_FILES, dir / "vantrel.dat");
            write_table_rows(dir, "admins", {"<row><name>sysadm</name><password>sys-pw</password></row>"});
        };
        return pbx.start(*ns, "<ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port>"
                              "<pw_user>root</pw_user><pw_pass>" + md5_text("root-pw") + "</pw_pass>") &&
               wait_for_tcp_listener(*ns, 8080);
    }
    static std::string md5_text(const std::string& text);

    std::string file(const std::string& name) const { return (pbx.folder.folder / name).string(); }
    // curl as the master administrator: the body into the file (when
    // given), the status code as the output.
    std::string rest(const std::string& arguments, const std::string& into = "/dev/null") const
    {
        return ns->run("curl -s --max-time 20 " + host + " -u root:root-pw -o " + into + " -w '%{http_code}' " +
                       arguments);
    }
    bool same(const std::string& a, const std::string& b) const { return ns->run("cmp " + a + " " + b + " && echo same") == "same\n"; }
    std::string jar() const { return file("sysadm.jar"); }
    // A shell line inside the namespace (no single quotes in it).
    std::string shell(const std::string& line) const { return ns->run("sh -c '" + line + "'"); }

    started_pbx pbx;
};

std::string stored_files_peers::md5_text(const std::string& text)
{
    return text_of(md5_hex(value_of(text)));
}

TEST_F(stored_files_peers, images_charts_access_rows_and_wave_files_come_back_as_sent)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("file");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);

    // An image as a data URL; the same bytes come back, then a 304.
    {
        std::ofstream png(file("logo.png"), std::ios::binary);
        png << std::string("\x89PNG\r\n\x1a\n", 8);
        for (int n = 0; n < 2048; n++) png.put(char(n % 256));
    }
    const auto data_url = [&](const std::string& type, const std::string& from, const std::string& to) {
        shell("printf data:" + type + "\\;base64, > " + to + " && base64 -w0 " + from + " >> " + to);
    };
    data_url("image/png", file("logo.png"), file("logo.url"));
    const std::string logo = web + "/rest/domain/pbx.example.test/image/logo/240x120.png";
    EXPECT_EQ(rest("--data-binary @" + file("logo.url") + " " + logo), "200");
    EXPECT_EQ(ns->run("curl -s -o " + file("logo.back") + " -w '%{http_code}' " + host + " " + logo), "200");
    EXPECT_TRUE(same(file("logo.png"), file("logo.back")));
    // The line ends are taken off in double quotes: bare, the shell would
    // leave "rn" and strip those letters from the date ("Fri", "Jun").
    const std::string modified =
        shell("curl -s -D - -o /dev/null -H Host:pbx.example.test " + logo + " | sed -n s/^Last-Modified:.//p | tr -d \"\\r\\n\"");
    ASSERT_NE(modified, "");
    EXPECT_EQ(ns->run("curl -s -o /dev/null -w '%{http_code}' " + host + " -H 'If-Modified-Since: " + modified + "' " +
                      logo),
              "304");
    // One byte past the limit, and a page sent as an image, are refused.
    shell("cat " + file("logo.png") + " > " + file("large.png") + " && head -c " + std::to_string(524288 - 2056) +
          " /dev/zero >> " + file("large.png"));
    data_url("image/png", file("large.png"), file("large.url"));
    // Basic credentials that log somebody in are judged at the head, so the
    // body is read and the resource refuses it by its own limit, as it does
    // for a signed-in session's.
    EXPECT_EQ(rest("--data-binary @" + file("large.url") + " " + logo), "404");
    ASSERT_TRUE(log_in_with_jar(*ns, jar(), host + " " + web, "sysadm", "sys-pw"));
    EXPECT_EQ(ns->run("curl -s --max-time 20 -b " + jar() + " " + host +
                      " -H 'Origin: http://pbx.example.test' -H 'Referer: http://pbx.example.test/' -o /dev/null "
                      "-w '%{http_code}' --data-binary @" + file("large.url") + " " + logo),
              "404");
    std::ofstream(file("page.svg")) << "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
    data_url("image/svg+xml", file("page.svg"), file("page.url"));
    EXPECT_EQ(rest("--data-binary @" + file("page.url") + " " + logo), "404");
    EXPECT_EQ(ns->run("curl -s " + host + " " + logo + " | cmp - " + file("logo.png") + " && echo same"), "same\n");

    // The charts are bitmaps file(1) knows.
    for (const char* chart : {"calls.bmp", "performance.bmp", "registrations.bmp", "traffic.bmp", "mos.bmp"}) {
        EXPECT_EQ(rest(web + "/rest/system/status/" + chart, file(chart)), "200") << chart;
        EXPECT_EQ(shell("file -b - < " + file(chart)).rfind("PC bitmap", 0), 0u) << chart;
    }
    EXPECT_NE(ns->run("file -b " + file("mos.bmp")).find("241 x 101"), std::string::npos);

    // An access row comes back as it went.
    std::ofstream(file("access.json")) << R"({"ip":"2001:db8::","netmask":"64","type":"true","comment":"lab"})";
    EXPECT_EQ(rest("-H 'Content-Type: application/json' --data-binary @" + file("access.json") + " " + web +
                   "/rest/system/access"),
              "200");
    EXPECT_EQ(rest(web + "/rest/system/access", file("access.list")), "200");
    std::ofstream(file("access.expected")) << R"([{"id":1,"adr":"[2001:db8::]","mask":64,"type":"true","reason":"","comment":"lab"}])";
    EXPECT_TRUE(same(file("access.list"), file("access.expected"))) << read_text(file("access.list"));

    // A hold-music source and an audio file: their wave files come back.
    shell("head -c 4000 /dev/urandom > " + file("music.wav"));
    std::ofstream(file("moh.json")) << R"({"name":"Jazz","type":"file"})";
    EXPECT_EQ(rest("-H 'Content-Type: application/json' --data-binary @" + file("moh.json") + " " + web +
                   "/rest/system/moh", file("moh.id")),
              "200");
    const std::string moh = read_text(file("moh.id"));
    EXPECT_EQ(rest("--data-binary @" + file("music.wav") + " " + web + "/rest/system/wave/moh/" + moh), "200");
    EXPECT_EQ(rest(web + "/rest/system/wave/moh/" + moh, file("music.back")), "200");
    EXPECT_TRUE(same(file("music.wav"), file("music.back")));
    EXPECT_EQ(rest("-H 'Content-Type: application/json' --data-binary '{\"string\":\"Hello\"}' " + web +
                   "/rest/system/audio", file("audio.id")),
              "200");
    const std::string audio = read_text(file("audio.id"));
    EXPECT_EQ(rest("--data-binary @" + file("music.wav") + " " + web + "/rest/system/wave/audio/" + audio), "200");
    EXPECT_EQ(rest(web + "/rest/system/wave/audio/" + audio, file("audio.back")), "200");
    EXPECT_TRUE(same(file("music.wav"), file("audio.back")));
    EXPECT_EQ(rest("-X DELETE " + web + "/rest/system/audio/" + audio, file("audio.deleted")), "200");
    EXPECT_EQ(read_text(file("audio.deleted")), audio);
}

TEST_F(stored_files_peers, a_session_downloads_archives_tar_lists_and_charts_file_reads)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("tar");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    ASSERT_TRUE(log_in_with_jar(*ns, jar(), web, "sysadm", "sys-pw"));
    auto fetch = [&](const std::string& path, const std::string& into) {
        return ns->run("curl -s --max-time 20 -b " + jar() + " -c " + jar() + " -o " + into + " -w '%{http_code}' '" +
                       web + path + "'");
    };
    EXPECT_EQ(fetch("/pbx.tar", file("pbx.tar")), "200");
    const std::string configuration = ns->run("tar tf " + file("pbx.tar"));
    EXPECT_NE(configuration.find("domains/"), std::string::npos) << configuration;
    EXPECT_NE(configuration.find("users/"), std::string::npos) << configuration;

    EXPECT_EQ(fetch("/domain.tar?domain=pbx.example.test", file("domain.tar")), "200");
    EXPECT_NE(ns->run("tar tf " + file("domain.tar")).find("domain.xml"), std::string::npos);
    EXPECT_EQ(fetch("/domain.tar?domain=nowhere.example.test", "/dev/null"), "404");

    for (const char* chart : {"/calls.bmp", "/performance.bmp", "/registrations.bmp", "/traffic.bmp", "/mos.bmp"}) {
        EXPECT_EQ(fetch(chart, file("chart.bmp")), "200") << chart;
        EXPECT_NE(ns->run("file -b " + file("chart.bmp")).find("PC bitmap"), std::string::npos) << chart;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
