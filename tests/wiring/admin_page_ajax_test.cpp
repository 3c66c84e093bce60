// The template and dictionary editors' AJAX answers of a started vantrel,
// asked by curl with the cookie jars of a domain administrator and a system
// administrator: every answer that comes is well-formed XML (xmllint), a
// domain administrator reads and removes only its own domain's copies, a
// page name that would leave the web folders reads nothing, and a page's
// system lists are printed for system administrators only.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/started_pbx.h"
#include "tests/support/xml_lint.h"

#ifndef VANTREL_TEMPLATE_FIXTURES
#error "the editor tests need the packed fixture templates"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string base = "http://127.0.0.1:8080";

class started_editor_texts : public namespace_suite<started_editor_texts> {
public:
    static constexpr const char* namespace_tag = "editortexts";

protected:
    void TearDown() override { pbx.server.stop(); }

    bool start()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
            write_table_rows(dir, "domains",
                             {"<row><name>pbx.example.test</name><country_code>1</country_code>"
                              "<area_code>978</area_code></row>",
                              "<row><name>other.example.test</name></row>"});
            write_table_rows(dir, "admins",
                             {"<row><name>sysadm</name><password>sys-pw</password></row>",
                              "<row><name>dadm</name><domain>1</domain><password>dom-pw</password></row>"});
            // One page edited for the system, for this domain and for the
            // other one.
            write_table_rows(dir, "webpages",
                             {"<row><name>tpl.htm</name><content>SYSTEM COPY</content></row>",
                              "<row><name>tpl.htm</name><domain>1</domain>"
                              "<content>&lt;b class='own'&gt;ours &amp; \"only\"&lt;/b&gt;</content></row>",
                              "<row><name>tpl.htm</name><domain>2</domain><content>THEIRS</content></row>",
                              "<row><name>lists.htm</name><content>&lt;table id=\"edited\"&gt;{ssi "
                              "custom_templates_list}&lt;/table&gt;&lt;table id=\"counters\"&gt;{ssi buckets 1 "
                              "2}&lt;/table&gt;</content></row>"});
        };
        return pbx.start(*ns, "<ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port>"
                              "<pw_pass>not-empty-here</pw_pass><languages_web>en de</languages_web>") &&
               wait_until([&] { return ns->run("ss -H -lnt").find(":8080 ") != std::string::npos; },
                          std::chrono::seconds(10), std::chrono::milliseconds(50));
    }

    // curl in the namespace with the cookie jar of one login; the body, then
    // a line with the status code.
    std::string curl(const std::string& jar, const std::string& arguments)
    {
        return curl_with_jar(*ns, (pbx.folder.folder / jar).string(), arguments);
    }
    bool log_in(const std::string& jar, const std::string& account, const std::string& password)
    {
        return log_in_with_jar(*ns, (pbx.folder.folder / jar).string(), base, account, password);
    }

    struct answer {
        std::string status;
        std::string body;
    };
    answer ajax(const std::string& jar, const std::string& query)
    {
        const std::string output = curl(jar, "'" + base + "/ajax.htm?" + query + "'");
        const size_t end = output.rfind('\n');
        return {output.substr(end + 1), output.substr(0, end)};
    }

    started_pbx pbx;
};


TEST_F(started_editor_texts, each_administrator_reads_and_removes_only_the_copies_it_administers)
{
    REQUIRE_PEER("curl");
    REQUIRE_PEER("xmllint");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(log_in("dadm.jar", "dadm", "dom-pw"));
    ASSERT_TRUE(log_in("sysadm.jar", "sysadm", "sys-pw"));

    const std::string own = "<?xml version=\"1.0\"?>\r\n<resultSet><content>&lt;b class=&apos;own&apos;&gt;ours &amp; "
                            "&quot;only&quot;&lt;/b&gt;</content></resultSet>\r\n";
    const struct {
        const char* jar;
        std::string query;
        std::string status;
        std::string body;
    } cases[] = {
        // The session's own domain, named or not.
        {"dadm.jar", "action=load_template&page=tpl.htm", "200", own},
        {"dadm.jar", "action=load_template&page=tpl.htm&domain=1", "200", own},
        // Another domain's copy, the system's files and the dictionary are
        // not a domain administrator's.
        {"dadm.jar", "action=load_template&page=tpl.htm&domain=2", "404", ""},
        {"dadm.jar", "action=load_template&page=tpl.htm&domain=2&default=true&remove=true", "404", ""},
        {"dadm.jar", "action=load_template&page=tpl.htm&domain=0", "404", ""},
        {"dadm.jar", "action=load_translation&page=dom_index.htm&lang=en", "200", ""},
        // A name that leaves the web folders reads nothing, for anyone.
        {"dadm.jar", "action=load_template&page=../pbx.xml&domain=1", "200", ""},
        {"sysadm.jar", "action=load_template&page=../pbx.xml&domain=0", "200", ""},
        {"sysadm.jar", "action=load_template&page=%2Fetc%2Fpasswd&domain=0&default=true", "200", ""},
        {"sysadm.jar", "action=load_template&page=tpl.htm&domain=2", "200",
         "<?xml version=\"1.0\"?>\r\n<resultSet><content>THEIRS</content></resultSet>\r\n"},
        {"sysadm.jar", "action=load_template&page=tpl.htm&domain=0", "200",
         "<?xml version=\"1.0\"?>\r\n<resultSet><content>SYSTEM COPY</content></resultSet>\r\n"},
        {"sysadm.jar", "action=load_template&page=no_such_page.htm&domain=0", "200",
         "<?xml version=\"1.0\"?>\r\n<resultSet></resultSet>\r\n"},
        {"sysadm.jar", "action=load_translation&page=dom_index.htm&lang=de", "200",
         "<?xml version=\"1.0\"?>\r\n<resultSet><content>title: Dom\xC3\xA4ne\r\nadmin_only: Systemverwaltung\r\n"
         "welcome: Willkommen, {login_name}\r\nserved: Ausgeliefert f\xC3\xBCr {host} unter {filename}\r\n"
         "</content></resultSet>\r\n"},
        {"sysadm.jar", "action=load_translation&page=dom_index.htm&lang=fr", "200", ""},
    };
    for (const auto& c : cases) {
        const answer got = ajax(c.jar, c.query);
        EXPECT_EQ(got.status, c.status) << c.jar << " " << c.query;
        if (c.status == "200") {
            EXPECT_EQ(got.body, c.body) << c.jar << " " << c.query;
        }
        if (c.jar == std::string("dadm.jar")) {
            EXPECT_EQ(got.body.find("THEIRS"), std::string::npos) << c.query;
        }
        if (!got.body.empty() && got.status == "200") {
            EXPECT_TRUE(xmllint_accepts(got.body)) << got.body;
        }
    }
    // Nothing above removed a copy.
    for (const char* row : {"1.xml", "2.xml", "3.xml"})
        EXPECT_TRUE(std::filesystem::exists(pbx.dir / "webpages" / row)) << row;

    // The domain administrator's own copy goes, and the page as the system
    // has it comes back.
    const answer reverted = ajax("dadm.jar", "action=load_template&page=tpl.htm&domain=1&default=true&remove=true");
    EXPECT_EQ(reverted.status, "200");
    EXPECT_EQ(reverted.body, "<?xml version=\"1.0\"?>\r\n<resultSet><content>SYSTEM COPY</content></resultSet>\r\n");
    EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(pbx.dir / "webpages" / "2.xml"); },
                           std::chrono::seconds(10), std::chrono::milliseconds(50)));
    EXPECT_TRUE(std::filesystem::exists(pbx.dir / "webpages" / "1.xml"));
    EXPECT_TRUE(std::filesystem::exists(pbx.dir / "webpages" / "3.xml"));
}

TEST_F(started_editor_texts, the_system_lists_of_a_page_are_printed_for_system_administrators_only)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(log_in("dadm.jar", "dadm", "dom-pw"));
    ASSERT_TRUE(log_in("sysadm.jar", "sysadm", "sys-pw"));

    const std::string system_page = curl("sysadm.jar", base + "/lists.htm");
    EXPECT_EQ(system_page.substr(system_page.rfind('\n') + 1), "200");
    EXPECT_NE(system_page.find("<table id=\"edited\"><tr><td>lists.htm</td>"), std::string::npos) << system_page;
    EXPECT_NE(system_page.find("return modify_template('tpl.htm');"), std::string::npos) << system_page;
    EXPECT_NE(system_page.find("<table id=\"counters\"><tr class=\"cText\"><td>1</td>"), std::string::npos);
    EXPECT_NE(system_page.find("<td>3</td><td>other</td>"), std::string::npos) << system_page;

    // A domain administrator sees the page without the system's lists.
    const std::string domain_page = curl("dadm.jar", base + "/lists.htm");
    EXPECT_EQ(domain_page.substr(domain_page.rfind('\n') + 1), "200");
    EXPECT_NE(domain_page.find("<table id=\"edited\"></table><table id=\"counters\"></table>"), std::string::npos)
        << domain_page;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
