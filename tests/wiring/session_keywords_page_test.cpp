// The session keywords of a started vantrel, asked by curl with the cookie
// jars of a user, a domain administrator and a system administrator: a
// request parameter comes back escaped, the settings and the system log are
// the system administrator's and never a secret setting, and another
// domain's row is not loaded for a domain administrator, nor any row but its
// own account's for a user.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/started_pbx.h"

#ifndef VANTREL_TEMPLATE_FIXTURES
#error "the page tests need the packed fixture templates"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string base = "http://127.0.0.1:8080";
// Users sign in to the domain the Host header names.
const std::string user_host = "-H 'Host: pbx.example.test' ";

class started_session_keywords : public namespace_suite<started_session_keywords> {
public:
    static constexpr const char* namespace_tag = "sesskeys";

protected:
    void TearDown() override { pbx.server.stop(); }

    bool start()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
            write_table_rows(dir, "domains",
                             {"<row><name>pbx.example.test</name></row>",
                              "<row><name>other.example.test</name><display>THEIRFIRST</display></row>"});
            // Extension zed of the other domain; extension 40 signs in to the
            // web pages with a password of its own.
            write_text(dir / "users/3.xml",
                       "<row><alias>3</alias><domain>2</domain><type>extensions</type><id>3</id></row>");
            write_text(dir / "users/index.txt", "4");
            write_text(dir / "user_alias/3.xml", "<row><user>3</user><domain>2</domain><name>zed</name></row>");
            write_text(dir / "user_alias/index.txt", "4");
            write_text(dir / "extensions/3.xml", "<row><first_name>ZEDSFIRST</first_name></row>");
            write_text(dir / "extensions/index.txt", "4");
            add_row_columns(dir / "extensions/1.xml", "<web_pass>user-pw</web_pass>");
            write_table_rows(dir, "admins",
                             {"<row><name>sysadm</name><password>sys-pw</password></row>",
                              "<row><name>dadm</name><domain>1</domain><password>dom-pw</password></row>"});
            write_table_rows(dir, "webpages",
                             {"<row><name>keys.htm</name><content>&lt;p id=\"a\"&gt;{ssi arg x}&lt;/p&gt;"
                              "&lt;p id=\"r\"&gt;{ssi rvar pw_pass}|{ssi rvar log_length}&lt;/p&gt;"
                              "&lt;p id=\"l\"&gt;{ssi load admin}{ssi varv pw_pass}|{ssi varv log_length}&lt;/p&gt;"
                              "&lt;p id=\"e\"&gt;{ssi set row 2}{ssi load domains row display}"
                              "{ssi varv display}&lt;/p&gt;&lt;div id=\"g\"&gt;{ssi rlog}&lt;/div&gt;"
                              "&lt;p id=\"x\"&gt;{ssi set theirs 3}{ssi load extensions theirs first_name}"
                              "{ssi varv first_name}&lt;/p&gt;"
                              "&lt;p id=\"o\"&gt;{ssi set own 1}{ssi load extensions own own_first=first_name}"
                              "{ssi varv own_first}&lt;/p&gt;</content></row>"});
        };
        return pbx.start_web(*ns, "<pw_pass>not-empty-here</pw_pass><log_length>77</log_length>");
    }

    std::string curl(const std::string& jar, const std::string& arguments)
    {
        return curl_with_jar(*ns, (pbx.folder.folder / jar).string(), arguments);
    }
    bool log_in(const std::string& jar, const std::string& account, const std::string& password)
    {
        return log_in_with_jar(*ns, (pbx.folder.folder / jar).string(), base, account, password);
    }

    started_pbx pbx;
};


TEST_F(started_session_keywords, secrets_logs_and_other_domains_stay_off_the_page)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(log_in("dadm.jar", "dadm", "dom-pw"));
    ASSERT_TRUE(log_in("sysadm.jar", "sysadm", "sys-pw"));
    ASSERT_TRUE(log_in_with_jar(*ns, (pbx.folder.folder / "user.jar").string(), user_host + base, "40", "user-pw"));
    const std::string query = "/keys.htm?x=%3Cscript%3Ealert(1)%3C/script%3E";

    const std::string system_page = curl("sysadm.jar", "'" + base + query + "'");
    EXPECT_EQ(system_page.substr(system_page.rfind('\n') + 1), "200") << system_page;
    EXPECT_NE(system_page.find("<p id=\"a\">&#60;script&#62;alert(1)&#60;/script&#62;</p>"), std::string::npos)
        << system_page;
    EXPECT_NE(system_page.find("<p id=\"r\">|77</p>"), std::string::npos) << system_page;
    EXPECT_NE(system_page.find("<p id=\"l\">|77</p>"), std::string::npos) << system_page;
    EXPECT_NE(system_page.find("<p id=\"e\">THEIRFIRST</p>"), std::string::npos) << system_page;
    EXPECT_NE(system_page.find("<p class=\"logText\">"), std::string::npos) << system_page;
    EXPECT_NE(system_page.find("<p id=\"x\">ZEDSFIRST</p>"), std::string::npos) << system_page;
    EXPECT_NE(system_page.find("<p id=\"o\">Anna</p>"), std::string::npos) << system_page;
    EXPECT_EQ(system_page.find("not-empty-here"), std::string::npos);

    const std::string domain_page = curl("dadm.jar", "'" + base + query + "'");
    EXPECT_EQ(domain_page.substr(domain_page.rfind('\n') + 1), "200") << domain_page;
    EXPECT_NE(domain_page.find("<p id=\"a\">&#60;script&#62;"), std::string::npos) << domain_page;
    EXPECT_NE(domain_page.find("<p id=\"r\">|</p>"), std::string::npos) << domain_page;
    EXPECT_NE(domain_page.find("<p id=\"l\">|</p>"), std::string::npos) << domain_page;
    EXPECT_NE(domain_page.find("<p id=\"e\"></p>"), std::string::npos) << domain_page;
    EXPECT_NE(domain_page.find("<div id=\"g\"></div>"), std::string::npos) << domain_page;
    EXPECT_EQ(domain_page.find("THEIRFIRST"), std::string::npos);
    EXPECT_NE(domain_page.find("<p id=\"x\"></p>"), std::string::npos) << domain_page;
    EXPECT_NE(domain_page.find("<p id=\"o\">Anna</p>"), std::string::npos) << domain_page;
    EXPECT_EQ(domain_page.find("not-empty-here"), std::string::npos);

    // A user's session loads its own account's row and nothing else: no
    // setting, no log line, no row of another domain or of the domain itself.
    const std::string user_page = curl("user.jar", user_host + "'" + base + query + "'");
    EXPECT_EQ(user_page.substr(user_page.rfind('\n') + 1), "200") << user_page;
    EXPECT_NE(user_page.find("<p id=\"a\">&#60;script&#62;alert(1)&#60;/script&#62;</p>"), std::string::npos)
        << user_page;
    EXPECT_EQ(user_page.find("<script>"), std::string::npos) << user_page;
    EXPECT_NE(user_page.find("<p id=\"r\">|</p>"), std::string::npos) << user_page;
    EXPECT_NE(user_page.find("<p id=\"l\">|</p>"), std::string::npos) << user_page;
    EXPECT_NE(user_page.find("<p id=\"e\"></p>"), std::string::npos) << user_page;
    EXPECT_NE(user_page.find("<div id=\"g\"></div>"), std::string::npos) << user_page;
    EXPECT_NE(user_page.find("<p id=\"x\"></p>"), std::string::npos) << user_page;
    EXPECT_NE(user_page.find("<p id=\"o\">Anna</p>"), std::string::npos) << user_page;
    for (const char* hidden : {"not-empty-here", "THEIRFIRST", "ZEDSFIRST", "logText", ">77<"})
        EXPECT_EQ(user_page.find(hidden), std::string::npos) << hidden;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
