// Page data of the started server through curl with a domain administrator's
// cookie jar: the domain's call history from stored trunk records (newest
// first, talk time, a caller's name escaped) and the account list the
// accounts page is drawn from, which Python's JSON parser reads back with
// the quote and the tab of an extension's name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/started_pbx.h"

#ifndef VANTREL_TEMPLATE_FIXTURES
#error "the page data tests need the packed fixture templates"
#endif

namespace {

const std::string base = "http://127.0.0.1:8080";

class page_data : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("pagedata"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override { REQUIRE_NAMESPACE(*ns); }
    void TearDown() override { pbx.server.stop(); }

    std::string curl(const std::string& arguments)
    {
        const std::string jar = (pbx.folder.folder / "admin.jar").string();
        return ns->run("curl -s --max-time 20 -b " + jar + " -c " + jar + " " + arguments);
    }

    static network_namespace* ns;
    started_pbx pbx;
};

network_namespace* page_data::ns = nullptr;

TEST_F(page_data, the_call_history_and_the_account_list_of_a_domain)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("python3");
    pbx.prepare = [](const std::filesystem::path& dir) {
        std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
        write_table_rows(dir, "admins", {"<row><name>dadm</name><domain>1</domain><password>dom-pw</password></row>"});
        write_text(dir / "extensions/2.xml",
                   "<row><first_name>Carl &quot;C&quot;\t\x01</first_name><display_name>Dahl</display_name></row>");
        // An answered outgoing call of 75 seconds, then an unanswered one
        // from a caller whose name is markup.
        write_table_rows(
            dir, "cdrt",
            {"<row><d>1</d><s>1456502709.100</s><c>1456502710.000</c><e>1456502785.000</e><o>out</o>"
             "<l>40</l><f>&lt;sip:40@pbx.example.test&gt;</f><t>&lt;sip:123@carrier.example.net;user=phone&gt;</t>"
             "<cid>first-call</cid></row>",
             "<row><d>1</d><s>1456502800.000</s><o>in</o><f>&quot;&lt;b&gt;Eve&lt;/b&gt;&quot; "
             "&lt;sip:9000@carrier.example.net&gt;</f><t>&lt;sip:41@pbx.example.test&gt;</t>"
             "<cid>second-call</cid></row>"});
    };
    ASSERT_TRUE(pbx.start(*ns, "<ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port>"
                               "<pw_pass>not-empty-here</pw_pass><timezone>GMT</timezone>"))
        << read_text(pbx.log);
    curl("-o /dev/null " + base + "/welcome.htm");
    ASSERT_EQ(curl("-o /dev/null -w '%{http_code}' --data 'login_account=dadm&login_password=dom-pw' " + base +
                   "/login.htm"),
              "302");

    // The records are read in the background after the start.
    std::string page;
    ASSERT_TRUE(wait_until(
        [&] {
            page = curl(base + "/call_history.htm");
            return count_of(page, "<tr>") == 2;
        },
        std::chrono::seconds(20)))
        << page;
    const size_t second = page.find("second-call");
    const size_t first = page.find("first-call");
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(second, first);
    EXPECT_NE(page.find("<td class=\"from\">&#60;b&#62;Eve&#60;/b&#62; (9000@carrier.example.net)</td>"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"from\">40 (40)</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td class=\"duration\">01:15</td>"), std::string::npos) << page;
    EXPECT_NE(page.find("<td class=\"duration\"></td>"), std::string::npos) << page;
    EXPECT_EQ(page.find("class=\"dom\""), std::string::npos) << page;

    const std::string list_file = (pbx.folder.folder / "accounts.json").string();
    curl("-o " + list_file + " " + base + "/dom_accounts_list.txt");
    const std::string names = ns->run("python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                                      "print(repr([(a[\"account\"], a[\"name\"]) for a in d[\"accounts\"]]))' " +
                                      list_file + " 2>&1");
    EXPECT_EQ(names, "[('40', 'Anna Berg'), ('41', 'Carl \"C\"\\t\\x01 Dahl')]\n") << read_text(list_file);
}

}  // namespace
