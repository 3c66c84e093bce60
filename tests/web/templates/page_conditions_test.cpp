// Page conditions as a table: each named condition against its settings and
// the session's rank, without a session, and the domain count of "localhost".
#include "web/templates/page_conditions.h"

#include <gtest/gtest.h>

#include "tests/support/settings_util.h"
#include "tests/web/templates/template_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// No session, then the five session types.
constexpr int no_session = -1;
const int ranks[] = {no_session, session::super_admin, session::system_admin, session::domain_admin, session::user,
                     session::not_logged_in};

class page_conditions : public template_test::fixture {
protected:
    // The answers for the six ranks as a word of "1" and "0".
    std::string answers(const char* name) REQUIRES(ctrl_run_mutex)
    {
        std::string word;
        for (const int rank : ranks) {
            http_sessions.clear();
            request.session_id = str();
            if (rank != no_session) log_in(session::session_t(rank));
            word += page_condition(request, str(name), str("ignored")) ? '1' : '0';
        }
        return word;
    }
};

TEST_F(page_conditions, each_name_answers_from_its_setting_and_the_sessions_rank)
{
    const struct {
        const char* name;
        setting which;
        const char* value;
        const char* expected;  // none, super, system, domain admin, user, not logged in
    } cases[] = {
        {"root", setting::http_content, "", "011000"},
        {"super_admin", setting::http_content, "", "010000"},
        {"system_admin", setting::http_content, "", "001000"},
        {"recording", setting::http_content, "", "111111"},
        {"gateway", setting::http_content, "", "111111"},
        {"linux", setting::http_content, "", "111111"},
        {"windows", setting::http_content, "", "000000"},
        {"sheeva", setting::http_content, "", "000000"},
        // Unknown names, a known one in another case among them, are false.
        {"Root", setting::http_content, "", "000000"},
        {"", setting::http_content, "", "000000"},
        {"email_global", setting::email_global, "", "111111"},
        {"email_global", setting::email_global, "false", "111111"},
        {"email_global", setting::email_global, "true", "000000"},
        {"cdr_url_global", setting::cdr_url_global, "true", "000000"},
        {"cdr_url_global", setting::cdr_url_global, "yes", "111111"},
        // Only "true" opens watching to users; every live session that is
        // not a user may, the one not logged in too.
        {"usr_change_watch", setting::usr_change_watch, "", "011101"},
        {"usr_change_watch", setting::usr_change_watch, "true", "111111"},
        // Only "false" closes the other user permissions.
        {"usr_change_sippass", setting::usr_change_sippass, "", "111111"},
        {"usr_change_sippass", setting::usr_change_sippass, "false", "011101"},
        {"usr_change_adrbook", setting::usr_change_adrbook, "false", "011101"},
        {"usr_change_asam", setting::usr_change_asam, "no", "111111"},
        {"passedit", setting::perm_sip_pass, "false", "011101"},
        // The domain administrators' permissions: only "false" keeps them to
        // administrator sessions.
        {"trunks", setting::trunk_dom_admin, "false", "011000"},
        {"trunks", setting::trunk_dom_admin, "no", "111111"},
        {"dialplans", setting::dp_dom_admin, "false", "011000"},
        {"accounts", setting::ac_dom_admin, "false", "011000"},
        {"accounts", setting::ac_dom_admin, "", "111111"},
    };
    for (const auto& c : cases) {
        set_registry_value(c.which, str(c.value));
        EXPECT_EQ(answers(c.name), c.expected) << c.name << " with \"" << c.value << "\"";
        set_registry_value(c.which, str());
    }
}

TEST_F(page_conditions, localhost_means_one_domain_not_named_localhost)
{
    EXPECT_FALSE(page_condition(request, str("localhost"), str())) << "no domain";
    const int first = domains.add(false);
    const int alias = domain_alias.add(false);
    domain_alias.set(alias, domain_alias_col::name, str("pbx.example"), false);
    domain_alias.set(alias, domain_alias_col::domain, str(first, 1), false);
    EXPECT_TRUE(page_condition(request, str("localhost"), str()));
    const int named = domain_alias.add(false);
    domain_alias.set(named, domain_alias_col::name, str("localhost"), false);
    domain_alias.set(named, domain_alias_col::domain, str(first, 1), false);
    EXPECT_FALSE(page_condition(request, str("localhost"), str())) << "its alias is localhost";
    domain_alias.remove(named);
    domains.add(false);
    EXPECT_FALSE(page_condition(request, str("localhost"), str())) << "two domains";
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
