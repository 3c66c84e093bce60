// The administration client's JSON actions of a started vantrel, posted by
// curl with the cookie jars of a system administrator, the administrators
// of two domains and a user: the domain list answers the administrator
// alone, the call-record counts match the rows the server read, each
// administrator lists only his own domain's trunks, and the user none.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/started_pbx.h"

#ifndef VANTREL_TEMPLATE_FIXTURES
#error "the login needs the packed fixture templates"
#endif

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string base = "http://127.0.0.1:8080";

class started_json_actions : public namespace_suite<started_json_actions> {
public:
    static constexpr const char* namespace_tag = "jsonactions";

protected:
    void TearDown() override { pbx.server.stop(); }

    bool start()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            // The login pages come from the packed fixture templates.
            std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
            add_second_domain(dir);
            add_row_columns(dir / "extensions" / "1.xml", "<web_pass>web40-pw</web_pass>");
            write_table_rows(dir, "admins",
                             {"<row><name>sysadm</name><password>sys-pw</password></row>",
                              "<row><name>dadm</name><domain>1</domain><password>dom-pw</password></row>",
                              "<row><name>oadm</name><domain>2</domain><password>other-pw</password></row>"});
            write_table_rows(dir, "trunks",
                             {"<row><name>Ours</name><domain>1</domain><reg_account>acc1</reg_account></row>",
                              "<row><name>Theirs</name><domain>2</domain><global>true</global></row>"});
            // 30 calls of the first domain and 5 of the second.
            std::vector<std::string> calls;
            for (int n = 0; n < 35; n++) {
                calls.push_back("<row><i>call" + std::to_string(n) + "</i><d>" + (n < 30 ? "1" : "2") +
                                "</d><f>&lt;sip:40@pbx.example.test&gt;</f><t>&lt;sip:99@pbx.example.test&gt;</t>"
                                "<t0>1</t0><t1>2</t1><t2>3</t2></row>");
            }
            write_table_rows(dir, "cdr", calls);
        };
        return pbx.start_web(*ns, "<pw_pass>not-empty-here</pw_pass>");
    }

    std::string jar(const std::string& name) const { return (pbx.folder.folder / name).string(); }
    bool log_in(const std::string& name, const std::string& account, const std::string& password)
    {
        return log_in_with_jar(*ns, jar(name), base, account, password);
    }

    struct answer {
        std::string status;
        std::string body;
    };
    // The JSON body posted with the jar's cookie.
    answer ask(const std::string& name, const std::string& body)
    {
        const std::string output = curl_with_jar(*ns, jar(name),
                                                 "-H 'Content-Type: application/json' -d '" + body + "' " + base +
                                                     "/index.htm");
        const size_t end = output.rfind('\n');
        return {output.substr(end + 1), output.substr(0, end)};
    }

    started_pbx pbx;
};

TEST_F(started_json_actions, each_session_is_answered_by_its_level_and_domain)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(log_in("sys.jar", "sysadm", "sys-pw"));
    ASSERT_TRUE(log_in("dom.jar", "dadm", "dom-pw"));
    ASSERT_TRUE(log_in("other.jar", "oadm@other.example.test", "other-pw"));
    ASSERT_TRUE(log_in("user.jar", "40", "web40-pw"));

    const std::string load_domains = R"({"action":"load-domains"})";
    const answer listed = ask("sys.jar", load_domains);
    EXPECT_EQ(listed.status, "200") << listed.body;
    EXPECT_EQ(listed.body, "{\"1\":{\"name\":\"pbx.example.test\"},\n\"2\":{\"name\":\"other.example.test\"}}");
    for (const char* other : {"dom.jar", "other.jar", "user.jar", "nobody.jar"}) {
        const answer refused = ask(other, load_domains);
        EXPECT_EQ(refused.body, "") << other;
        EXPECT_TRUE(refused.status == "200" || refused.status == "403") << other << " " << refused.status;
    }
    EXPECT_EQ(ask("sys.jar", R"({"action":"Load-Domains"})").status, "404");

    // The counts are those of the rows read in the background at start.
    const std::string count_all = R"({"action":"count-cdr-summary","length":100})";
    const std::string count_domain = R"({"action":"count-cdr-summary","domain":true,"length":100})";
    ASSERT_TRUE(wait_until([&] { return ask("sys.jar", count_all).body == "35"; }, std::chrono::seconds(10),
                           std::chrono::milliseconds(100)))
        << ask("sys.jar", count_all).body;
    EXPECT_EQ(ask("dom.jar", count_domain).body, "30");
    EXPECT_EQ(ask("other.jar", count_domain).body, "5");
    EXPECT_EQ(ask("dom.jar", count_all).body, "");
    EXPECT_EQ(ask("user.jar", count_domain).body, "");
    EXPECT_EQ(ask("dom.jar", R"({"action":"count-cdr-summary","domain":true,"start":20,"length":5})").body, "25");
    const answer page = ask("dom.jar", R"({"action":"load-cdr-summary","domain":true,"start":0,"length":2})");
    EXPECT_EQ(page.body.rfind("[{\"id\":30,\"call_id\":\"call29\",", 0), 0u) << page.body;
    EXPECT_NE(page.body.find("},\n{\"id\":29,"), std::string::npos) << page.body;

    // Trunks: each administrator his own domain's, whatever another marks
    // global.
    const std::string load_trunks = R"({"action":"load-trunks"})";
    const answer ours = ask("dom.jar", load_trunks);
    EXPECT_EQ(ours.body.rfind("[{\"id\":1,\"name\":\"Ours\",", 0), 0u) << ours.body;
    EXPECT_EQ(ours.body.find("Theirs"), std::string::npos);
    // A user is told nothing of the domain's administration: no trunk with
    // its account, proxy or registrar, no trunk names, no hold-music files.
    for (const char* administrators : {R"({"action":"load-trunks"})", R"({"action":"list-trunks"})",
                                       R"({"action":"load-mohs","domain":true})"}) {
        const answer refused = ask("user.jar", administrators);
        EXPECT_EQ(refused.body, "") << administrators;
        EXPECT_TRUE(refused.status == "200" || refused.status == "403") << refused.status;
    }
    // Nor do the admin pages' lookups: the dial plan trial tells which
    // trunk a number takes.
    const std::string trial = "'" + base + "/ajax.htm?action=dialplan_test&dialplan=x&input=9123'";
    const auto status_of_trial = [&](const char* jar_name) {
        const std::string output = curl_with_jar(*ns, jar(jar_name), "-o /dev/null " + trial);
        return output.substr(output.rfind('\n') + 1);
    };
    EXPECT_EQ(status_of_trial("dom.jar"), "200");
    EXPECT_EQ(status_of_trial("user.jar"), "404");
        const answer theirs = ask("other.jar", load_trunks);
    EXPECT_EQ(theirs.body.rfind("[{\"id\":2,\"name\":\"Theirs\",", 0), 0u) << theirs.body;
    EXPECT_EQ(theirs.body.find("Ours"), std::string::npos);
    EXPECT_EQ(ask("nobody.jar", load_trunks).body, "");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
