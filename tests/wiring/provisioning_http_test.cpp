// Provisioning files fetched with curl from a started server: once a domain
// administrator opened extension 40 for plug and play, a phone gets its
// rendered file,
// the MAC is bound, a private copy and its history line are kept and the
// phone's address is allowed; once the extension's plug-and-play window has
// lapsed the same request carries no account data; a requested copy name
// cannot leave "generated/"; an unknown phone is challenged, a wrong
// password refused after the delay, and repeated failures black-list it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string web = "http://127.0.0.1:8080";

const char* const pnp_description =
    "<plug-and-play><file name=\"yealink.cfg\">"
    "<pattern mac=\"0\">############.cfg</pattern><prefix>true</prefix>"
    "<user-agent>Yealink</user-agent><protocol>http,https</protocol></file></plug-and-play>";

const char* const template_text = "#!version:1.0.0.1\naccount={account}\npassword={password}\nmac={mac}\n";

class provisioning_http : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("provhttp"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void TearDown() override { pbx.server.stop(); }

    // The template fixtures for the administration pages, a domain
    // administrator, and the descriptions and template of the phone.
    bool start(int attempts)
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
            std::filesystem::create_directories(dir / "html");
            write_text(dir / "html/pnp.xml", pnp_description);
            write_text(dir / "html/yealink.cfg", template_text);
            write_table_rows(dir, "admins", {"<row><name>dadm</name><domain>1</domain><password>dom-Pw7x</password></row>"});
        };
        return pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass><ip_http_port>8080</ip_http_port>"
                              "<ip_https_port>0</ip_https_port><pnp_duration>1</pnp_duration><blacklist_attempts>" +
                                  std::to_string(attempts) +
                                  "</blacklist_attempts><blacklist_period>30000</blacklist_period>") &&
               wait_until([&] { return ns->run("ss -H -lnt").find(":8080 ") != std::string::npos; }, seconds(10),
                          milliseconds(50));
    }

    // The domain administrator opens extension 40 for plug and play (one
    // minute; the extension waits for any phone with "*").
    bool open_window()
    {
        if (!open_for_plug_and_play(*ns, (pbx.folder.folder / "dadm.jar").string(), web, "dadm", "dom-Pw7x", "40"))
            return false;
        return pbx.wait_for_row_with("extensions", "<mac>*</mac>");
    }

    // The body, then a line with the status code.
    std::string fetch(const std::string& path, const std::string& extra = "")
    {
        return ns->run("curl -s --max-time 20 -A 'Yealink SIP-T46S 66.84.0.10' -w '\\n%{http_code}' " + extra + " '" +
                       web + path + "'");
    }

    std::string report() { return "--- log\n" + read_text(pbx.log); }

    static network_namespace* ns;
    started_pbx pbx;
};

network_namespace* provisioning_http::ns = nullptr;

TEST_F(provisioning_http, waiting_extension_gets_its_file_until_the_window_lapses)
{
    REQUIRE_NAMESPACE(*ns);
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start(100)) << report();
    ASSERT_TRUE(open_window()) << report();
    const std::string first = fetch("/001122aabbcc.cfg");
    EXPECT_EQ(first, "#!version:1.0.0.1\naccount=40\npassword=secret40-Xq\nmac=001122AABBCC\n\n200") << report();

    // The binding, the private copy with its history line, the allowed address.
    EXPECT_TRUE(wait_until(
        [&] {
            for (const std::string& row : pbx.table_rows("macs"))
                if (row.find("001122AABBCC") != std::string::npos) return true;
            return false;
        },
        seconds(10), milliseconds(100)))
        << report();
    std::filesystem::path copy;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(pbx.dir / "generated"))
        if (entry.path().filename() == "001122aabbcc.cfg") copy = entry.path();
    ASSERT_FALSE(copy.empty()) << report();
    EXPECT_EQ(read_text(copy), "#!version:1.0.0.1\naccount=40\npassword=secret40-Xq\nmac=001122AABBCC\n");
    struct stat info {};
    ASSERT_EQ(stat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string history = read_text(copy.parent_path() / "history.txt");
    EXPECT_NE(history.find(": 127.0.0.1 yealink.cfg 001122aabbcc.cfg\r\n"), std::string::npos) << history;
    ASSERT_EQ(stat((copy.parent_path() / "history.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A copy name from the query never leaves the account's folder.
    const std::string renamed = fetch("/prov/001122aabbcc.cfg?filename=../../x");
    EXPECT_EQ(renamed.substr(0, 17), "#!version:1.0.0.1") << renamed << report();
    // A bound phone's request puts its address on the access list.
    bool allowed = false;
    for (const std::string& row : pbx.table_rows("accesslist"))
        allowed = allowed || (row.find("127.0.0.1:0") != std::string::npos &&
                              row.find("<comment>prov</comment>") != std::string::npos);
    EXPECT_TRUE(allowed) << report();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(pbx.folder.folder))
        EXPECT_NE(entry.path().filename(), "x") << entry.path();

    // Polling does not keep the window open: once its minute lapsed, the
    // phone is asked for credentials and gets no account data.
    std::string late;
    EXPECT_TRUE(wait_until(
        [&] {
            late = fetch("/001122aabbcc.cfg");
            return late.find("secret40") == std::string::npos;
        },
        seconds(90), seconds(2)))
        << report();
    EXPECT_EQ(late, "Unauthorized request\r\n\n401") << report();
}

TEST_F(provisioning_http, unknown_phone_is_challenged_refused_and_black_listed)
{
    REQUIRE_NAMESPACE(*ns);
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start(2)) << report();
    ASSERT_TRUE(open_window()) << report();
    // The one waiting extension takes the first phone; a second is unknown.
    ASSERT_EQ(fetch("/001122aabbcc.cfg").substr(0, 17), "#!version:1.0.0.1");
    const std::string challenge = ns->run("curl -s -i --max-time 20 -A 'Yealink SIP-T46S' " + web + "/00112233445f.cfg");
    EXPECT_NE(challenge.find("401 Unauthorized"), std::string::npos) << challenge;
    EXPECT_NE(challenge.find("Www-Authenticate: Basic REALM="), std::string::npos) << challenge;
    // A wrong password: 400 after the hold, twice in parallel, which lists
    // the address (two attempts allowed).
    const auto before = steady_clock::now();
    const std::string refused =
        ns->run("curl -s --no-progress-meter --max-time 30 -A 'Yealink' -u 40:wrong -w '\\n%{http_code}\\n' --parallel " + web +
                "/00112233445f.cfg " + web + "/00112233445e.cfg");
    EXPECT_GE(steady_clock::now() - before, seconds(4)) << refused;
    EXPECT_EQ(count_of(refused, "\n400\n"), 2) << refused << report();
    EXPECT_NE(refused.find("Check the password settings on your device"), std::string::npos) << refused;
    // Now even the bound phone is turned away.
    EXPECT_TRUE(wait_until([&] { return fetch("/001122aabbcc.cfg").find("password=secret40") == std::string::npos; },
                           seconds(10), milliseconds(200)))
        << report();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
