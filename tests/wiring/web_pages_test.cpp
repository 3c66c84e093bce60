// Pages of the started server from its built-in files alone: vantrel started
// on a working directory without html/, its vantrel.dat packed by the build
// from the shipped files and the fixture templates. curl logs in with a
// cookie jar as a domain administrator and as a user; headless Chromium logs
// in through the form and leaves a screenshot of the page with both tab rows
// in the build folder for the developers to look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "pbx/accounts/account_locale.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/timezone.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "server/startup.h"
#include "tests/support/started_pbx.h"
#include "wiring/wiring.h"

#ifndef VANTREL_TEMPLATE_FIXTURES
#error "the web page tests need the packed fixture templates"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string base = "http://127.0.0.1:8080";

class started_web_pages : public namespace_suite<started_web_pages> {
public:
    static constexpr const char* namespace_tag = "webpages";

protected:
    void TearDown() override { pbx.server.stop(); }

    bool start()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
            write_table_rows(dir, "admins", {"<row><name>dadm</name><domain>1</domain><password>dom-pw</password></row>"});
            add_row_columns(dir / "extensions/1.xml", "<web_pass>anna-web</web_pass>");
        };
        return pbx.start(*ns,
                         "<ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port>"
                         "<pw_pass>not-empty-here</pw_pass><languages_web>en de</languages_web>"
                         "<app_product>Vantrel Test</app_product><log_event_general>7</log_event_general>");
    }

    // curl in the namespace with the cookie jar of this login; output: the
    // status code on the first line, the body after it.
    std::string curl(const std::string& jar, const std::string& arguments)
    {
        const std::string jar_path = (pbx.folder.folder / jar).string();
        return ns->run("curl -s --max-time 20 -b " + jar_path + " -c " + jar_path + " -w '%{http_code}\\n' " +
                       arguments);
    }
    // Logs in through the form; the landing page's status.
    std::string log_in(const std::string& jar, const std::string& account, const std::string& password)
    {
        curl(jar, "-o /dev/null " + base + "/welcome.htm");
        return curl(jar, "-o /dev/null --data 'login_account=" + account + "&login_password=" + password + "' " + base +
                             "/login.htm");
    }

    started_pbx pbx;
};


std::string status_of(const std::string& output)
{
    const size_t end = output.rfind('\n', output.size() - 2);
    return output.substr(end == std::string::npos ? 0 : end + 1, 3);
}

TEST_F(started_web_pages, a_start_without_html_serves_rendered_pages_from_the_built_in_files)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_FALSE(std::filesystem::exists(pbx.dir / "html"));
    // The time zones came from the built-in timezones.xml.
    EXPECT_NE(read_text(pbx.log).find("Found time zones Pacific/Midway"), std::string::npos);

    EXPECT_EQ(log_in("admin.jar", "dadm", "dom-pw"), "302\n");
    const std::string page = curl("admin.jar", base + "/dom_index.htm");
    EXPECT_EQ(status_of(page), "200") << page;
    for (const char* name : {"timezones.xml", "buttons.xml", "translation.txt"})
        EXPECT_EQ(read_text(pbx.log).find(std::string("File ") + name + " not found"), std::string::npos) << name;
    for (const char* token : {"{ssi", "{lng", "[[", "<script>"}) EXPECT_EQ(page.find(token), std::string::npos) << token;
    // The included banner, texts of the built-in dictionary, the branding
    // texts and both tab rows, the administrators' tab and text hidden from
    // a domain administrator.
    EXPECT_NE(page.find("<div class=\"banner\">Domain administration</div>"), std::string::npos) << page;
    EXPECT_NE(page.find("<p id=\"greeting\">Welcome, [dadm@pbx.example.test]</p>"), std::string::npos) << page;
    EXPECT_NE(page.find("Vantrel Test &middot; Copyright (c) 20"), std::string::npos) << page;
    EXPECT_NE(page.find("class=\"sel_tab_menu_middle\"><a class=\"top_nav\" href=\"dom_index.htm\"><nobr>Overview<"),
              std::string::npos);
    EXPECT_NE(page.find("<span class=\"submenuText2\"><nobr>English</nobr>"), std::string::npos);
    EXPECT_EQ(page.find("dom_trunks.htm"), std::string::npos);
    EXPECT_EQ(page.find("System administration"), std::string::npos);
    // What a request sends (its path, its Host header) reaches the page
    // through the dictionary's placeholders as text only.
    // The cookie is named outright: curl would match the jar's cookies
    // against the Host header.
    const std::string jar = read_text(pbx.folder.folder / "admin.jar");
    const std::string id = jar.substr(jar.rfind("session\t") + 8, 20);
    const std::string probed =
        ns->run("curl -s --max-time 20 -w '%{http_code}\\n' -b session=" + id +
                " -H 'Host: h<script>alert(2)</script>' '" + base + "/dom_index.htm?x=<script>alert(1)</script>'");
    EXPECT_EQ(status_of(probed), "200") << probed;
    EXPECT_EQ(probed.find("<script>"), std::string::npos) << probed;
    EXPECT_NE(probed.find("Served for h&lt;script&gt;alert(2)&lt;/script&gt; at dom_index.htm?x=&lt;script&gt;"),
              std::string::npos)
        << probed;

    // A user may not see the domain page.
    EXPECT_EQ(log_in("user.jar", "40", "anna-web"), "302\n");
    const std::string refused = curl("user.jar", base + "/dom_index.htm");
    EXPECT_EQ(status_of(refused), "403") << refused;
    EXPECT_EQ(refused.find("Domain administration"), std::string::npos);

    // A built-in file carries the build's time stamp; sent back, it is
    // answered 304.
    const std::string head = curl("admin.jar", "-D - -o /dev/null " + base + "/tabs.css");
    std::smatch stamp;
    ASSERT_TRUE(std::regex_search(head, stamp, std::regex("Last-Modified: ([^\r\n]+)"))) << head;
    const std::string again =
        curl("admin.jar", "-o /dev/null -H 'If-Modified-Since: " + stamp[1].str() + "' " + base + "/tabs.css");
    EXPECT_EQ(again, "304\n");
    EXPECT_EQ(curl("admin.jar", "-o /dev/null -H 'If-Modified-Since: Jan, 1 2001 00:00:00 GMT' " + base + "/tabs.css"),
              "200\n");
}

TEST_F(started_web_pages, a_template_including_itself_ends_with_a_log_line_and_a_bounded_body)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    EXPECT_EQ(log_in("admin.jar", "dadm", "dom-pw"), "302\n");
    const std::string page = curl("admin.jar", base + "/self.htm");
    EXPECT_EQ(status_of(page), "200");
    EXPECT_EQ(count_of(page, "again"), 17) << page;
    EXPECT_TRUE(wait_until([&] { return read_text(pbx.log).find("File self.htm not included") != std::string::npos; },
                           std::chrono::seconds(5)));
}

TEST_F(started_web_pages, chromium_shows_both_tab_rows_with_the_current_tab_marked)
{
    REQUIRE_PEER("chromium");
    REQUIRE_PEER("chromedriver");
    REQUIRE_PEER("python3");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string screenshot = VANTREL_SCREENSHOT_PATH;
    std::filesystem::remove(screenshot);
    const std::string result = ns->run("/usr/bin/python3 " VANTREL_SOURCE_DIR "/tests/wiring/web_page_screenshot.py " + base +
                                       " dadm dom-pw " + screenshot + " 2>&1");
    EXPECT_EQ(result, "main=Overview sub=English\n");
    EXPECT_TRUE(std::filesystem::exists(screenshot) && std::filesystem::file_size(screenshot) > 1000);
}

// The configuration load of start-up, as the wiring joins it, on a working
// directory with the test data, a zone for the domain and vantrel.dat but
// no html/; reports the domain's offset from UTC now and exits.
void load_and_report_the_domains_offset()
{
    const working_folder folder;
    std::filesystem::copy(std::filesystem::path(VANTREL_TEST_DATA) / "two_extensions", folder.folder,
                          std::filesystem::copy_options::recursive);
    add_row_columns(folder.folder / "domains/1.xml", "<tz>Asia/Kolkata</tz>");
    std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, folder.folder / "vantrel.dat");
    write_text(folder.folder / "pbx.xml", "<pbx-config><pw_pass>chosen</pw_pass></pbx-config>");
    install_halves();
    mutex_guard control(ctrl_run_mutex);
    settings_file = str("pbx.xml");
    load_config();
    const time_date_struct local = get_localtime3(int64_t(atimestamp::now().get_time()), get_domain_timezone(1));
    std::fprintf(stderr, "html/ %s, offset %d\n", std::filesystem::exists("html") ? "made" : "absent", local.offset);
    std::exit(0);
}

TEST(start_without_html, a_domains_local_time_follows_the_built_in_time_zones)
{
    // In a fresh process: the zone table is read once per process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(load_and_report_the_domains_offset(), ::testing::ExitedWithCode(0), "html/ absent, offset 19800");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
