// The forwarding hints of a started vantrel's pages offer only what the
// forwarding save takes: every example target the hint names is taken from
// an extension whose dial plan reaches it and refused, for the dial plan
// the hint speaks of, from one whose plan does not; an account of the
// domain, by number or SIP address, is taken from both. The administrator's
// account page and the user's forwarding page are read as shipped.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const std::string base = "http://127.0.0.1:8080";

class forward_hints : public namespace_suite<forward_hints> {
public:
    static constexpr const char* namespace_tag = "fwdhint";

protected:
    void TearDown() override { pbx.server.stop(); }

    // 40's dial plan sends every number to a trunk; 41 has none.
    bool start()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            add_shipped_pages_and_domain_admin(dir);
            write_table_rows(dir, "trunks",
                             {"<row><name>Carrier</name><domain>1</domain><reg_registrar>127.0.0.2:5080"
                              "</reg_registrar></row>"});
            write_table_rows(dir, "dial_plan", {"<row><name>Everywhere</name><domain>1</domain></row>"});
            write_table_rows(dir, "dial_plan_entry",
                             {"<row><id>1</id><preference>10</preference><trunk>1</trunk><pattern>*</pattern></row>"});
            add_row_columns(dir / "users/1.xml", "<dial_plan>1</dial_plan>");
            add_row_columns(dir / "extensions/2.xml", "<web_pass>user41-Pw7</web_pass>");
        };
        return pbx.start_web(*ns, "<pw_pass>not-empty-here</pw_pass><languages_web>en</languages_web>");
    }
    std::string jar(const std::string& who) const { return (pbx.folder.folder / (who + ".jar")).string(); }
    std::string curl(const std::string& who, const std::string& arguments)
    {
        return curl_with_jar(*ns, jar(who), "-L " + arguments);
    }

    started_pbx pbx;
};

// The text of the hint of the card with the id.
std::string card_hint(const std::string& page, const std::string& card)
{
    std::smatch found;
    if (!std::regex_search(page, found, std::regex("id=\"" + card + "\">[\\s\\S]*?<p class=\"hint\">([^<]*)</p>")))
        return std::string();
    return found[1];
}

// The targets a hint gives as examples: the comma-separated items of its
// parentheses.
std::vector<std::string> examples(const std::string& hint)
{
    std::vector<std::string> found;
    const std::regex group("\\(([^)]*)\\)");
    for (auto at = std::sregex_iterator(hint.begin(), hint.end(), group); at != std::sregex_iterator(); ++at) {
        const std::string items = (*at)[1];
        size_t start = 0;
        for (size_t comma; (comma = items.find(", ", start)) != std::string::npos; start = comma + 2)
            found.push_back(items.substr(start, comma - start));
        found.push_back(items.substr(start));
    }
    return found;
}

TEST_F(forward_hints, every_target_a_hint_offers_is_taken_where_the_dial_plan_reaches_it)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string token = log_in_for_token(*ns, jar("dadm"), base, "dadm", "dom-Pw7x", "/dom_accounts.htm");
    ASSERT_FALSE(token.empty()) << read_text(pbx.log);
    const std::string page = curl("dadm", "'" + base + "/dom_account.htm?id=1'");
    const std::string hint = card_hint(page, "ext_forwarding");
    // The condition the save sets is in the hint's words.
    EXPECT_NE(hint.find("dial plan lets it call there"), std::string::npos) << hint;
    const std::vector<std::string> offered = examples(hint);
    ASSERT_FALSE(offered.empty()) << hint;

    // Each example through the account page's forwarding form: taken for
    // 40, whose plan reaches everywhere; refused for 41 for its dial plan
    // alone. The domain's own account is taken for both.
    struct target {
        std::string value;
        bool outside;
    };
    std::vector<target> targets = {{"41", false}, {"sip:40@pbx.example.test", false}};
    for (const std::string& example : offered) targets.push_back({example, true});
    for (const char* account : {"1", "2"}) {
        const bool reaches = std::string(account) == "1";
        for (const target& t : targets) {
            SCOPED_TRACE(std::string(account) + " " + t.value);
            curl("dadm", "-o /dev/null '" + base + "/dom_account.htm?id=" + account + "'");
            const std::string answer = curl("dadm", "-F token=" + token + " -F editaccount=true -F 'cfa=" + t.value +
                                                        "' " + base + "/dom_account.htm");
            if (reaches || !t.outside) {
                EXPECT_NE(answer.find("Saved."), std::string::npos) << answer;
                EXPECT_EQ(answer.find("refused_cfa"), std::string::npos) << answer;
            } else {
                EXPECT_NE(answer.find("dial plan does not reach"), std::string::npos) << answer;
            }
        }
    }

    // The user's own forwarding page: the same hint in the user's words,
    // its examples refused to 41 for the dial plan, 40 taken.
    ASSERT_TRUE(log_in_with_jar(*ns, jar("41"), base, "41", "user41-Pw7")) << read_text(pbx.log);
    const std::string own = curl("41", base + "/usr_forward.htm");
    const std::string user_hint = card_hint(own, "forwarding");
    EXPECT_NE(user_hint.find("dial plan lets you call there"), std::string::npos) << user_hint;
    const std::string user_token = form_token(own);
    ASSERT_FALSE(user_token.empty()) << own;
    const std::vector<std::string> user_offered = examples(user_hint);
    ASSERT_FALSE(user_offered.empty()) << user_hint;
    for (const std::string& example : user_offered) {
        SCOPED_TRACE(example);
        const std::string answer = curl("41", "-F token=" + user_token + " -F editaccount=true -F 'cfa=" + example +
                                                  "' " + base + "/usr_forward.htm");
        EXPECT_NE(answer.find("dial plan does not reach"), std::string::npos) << answer;
    }
    const std::string own_account =
        curl("41", "-F token=" + user_token + " -F editaccount=true -F cfa=40 " + base + "/usr_forward.htm");
    EXPECT_NE(own_account.find("Saved."), std::string::npos) << own_account;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
