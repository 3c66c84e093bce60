// Filling the session from a template: fixed values, request parameters
// behind their rights, the numbered settings for the system's
// administrators without the secret ones, a domain's log levels, and the
// columns of one row for the sessions that may see it, never an encrypted
// column.
#include "web/templates/session_assignment_keywords.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/settings/settings.h"
#include "tests/support/log_capture.h"
#include "tests/web/templates/template_test_util.h"
#include "web/templates/template_engine.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using template_test::joined;

class session_assignment_keywords : public template_test::fixture {
protected:
    void SetUp() override
    {
        fixture::SetUp();
        for (int i = 0; i < 2; i++) {
            const int domain = domains.add(false);
            domain_ids[i] = domain;
            const int extension = extensions.add(false);
            extensions.set(extension, extensions_col::first_name, str::sprintf("First%d", str::make_arg(i)), false);
            extensions.set(extension, extensions_col::mb_size, str::sprintf("%d0", str::make_arg(i + 1)), false);
            extensions.set(extension, extensions_col::password, str("sip-secret"), false);
            const int account = users.add(false);
            users.set(account, users_col::type, str("extensions"), false);
            users.set(account, users_col::id, str(extension, 1), false);
            users.set(account, users_col::domain, str(domain, 1), false);
            extension_ids[i] = extension;
            account_ids[i] = account;
        }
        domains.set(domain_ids[0], domains_col::log_level, str("sip=5  media=2 sip=4 flag"), false);
    }
    std::string rendered(const char* text, const char* page = "p.htm") REQUIRES(ctrl_run_mutex)
    {
        request.page_parts.clear();
        request.skip_depth = 0;
        request.response_code = 200;
        render_page(request, str(text), str(page));
        return joined(request);
    }
    std::string variable(const char* name) REQUIRES(ctrl_run_mutex)
    {
        return text_of(current_session().variables[str(name)]);
    }
    bool has(const char* name) REQUIRES(ctrl_run_mutex)
    {
        return current_session().variables.count(str(name)) != 0;
    }
    static std::string number(int n) { return std::to_string(n); }

    int domain_ids[2] = {};
    int extension_ids[2] = {};
    int account_ids[2] = {};
};

TEST_F(session_assignment_keywords, set_and_allow_write_fixed_values)
{
    log_in(session::user);
    EXPECT_EQ(rendered("{ssi set mode}{ssi set colour blue green}{ssi allow users  trunks dial_plan}"), "");
    EXPECT_TRUE(has("mode"));
    EXPECT_EQ(variable("mode"), "");
    EXPECT_EQ(variable("colour"), "blue");
    EXPECT_EQ(variable("allow"), "users  trunks dial_plan");
    rendered("{ssi allow}");
    EXPECT_EQ(variable("allow"), "");
}

TEST_F(session_assignment_keywords, copytosess_copies_id_and_domain_only_with_the_rights)
{
    const std::string account = number(account_ids[1]);
    const std::string own_domain = number(domain_ids[1]);
    const std::string other_domain = number(domain_ids[0]);
    const struct {
        session::session_t type;
        std::string session_domain;
        bool copies_id;
        bool copies_domain;
    } cases[] = {
        {session::super_admin, "", true, true},
        {session::system_admin, other_domain, true, true},
        {session::domain_admin, own_domain, true, false},
        {session::domain_admin, other_domain, false, false},
        {session::user, own_domain, false, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(int(each.type));
        log_in(each.type, {{"domain", each.session_domain.c_str()}, {"id", "7"}});
        request.args.clear();
        request.args[str("id")] = str(account.c_str());
        request.args[str("domain")] = str("99");
        request.args[str("x")] = str("free");
        rendered("{ssi copytosess id}{ssi copytosess domain}{ssi copytosess x}{ssi copytosess absent}");
        EXPECT_EQ(variable("id"), each.copies_id ? account : "7");
        EXPECT_EQ(variable("domain"), each.copies_domain ? "99" : each.session_domain);
        EXPECT_EQ(variable("x"), "free");
        EXPECT_FALSE(has("absent"));
    }
}

TEST_F(session_assignment_keywords, can_admin_domain_never_holds_for_domain_zero)
{
    session& web_session = log_in(session::domain_admin, {{"domain", "0"}});
    EXPECT_FALSE(web_session.requester().can_admin_domain(0));
    request.args[str("id")] = str("0");
    rendered("{ssi copytosess id}");
    EXPECT_FALSE(has("id"));
}

TEST_F(session_assignment_keywords, load_copies_columns_and_never_an_encrypted_one)
{
    log_in(session::system_admin, {{"ext", number(extension_ids[0]).c_str()}, {"password", "before"}});
    rendered("{ssi load extensions ext first_name size=mb_size  password  unknown_column }");
    EXPECT_EQ(variable("first_name"), "First0");
    EXPECT_EQ(variable("size"), "10");
    EXPECT_EQ(variable("password"), "before");
    EXPECT_EQ(variable("unknown_column"), "");
    // A row that is not there empties the named variables.
    current_session().variables[str("ext")] = str("9999");
    rendered("{ssi load extensions ext first_name}");
    EXPECT_EQ(variable("first_name"), "");
}

TEST_F(session_assignment_keywords, load_logs_a_missing_index_and_an_unknown_table)
{
    system_log_capture log({log_category::WEBSERVER});
    log_in(session::system_admin, {{"first_name", "kept"}});
    rendered("{ssi load extensions ext first_name}{ssi load nosuchtable ext first_name}{ssi load certificates ext "
             "private}",
             "edit.htm");
    EXPECT_EQ(variable("first_name"), "kept");
    EXPECT_EQ(log.level_of("load: Index ext not set, check {ssi load extensions} in edit.htm"), 5);
    EXPECT_EQ(log.level_of("load: Table nosuchtable not found, file edit.htm"), 3);
    EXPECT_EQ(log.level_of("load: Table certificates not found, file edit.htm"), 3);
}

TEST_F(session_assignment_keywords, load_reads_a_row_only_for_a_session_that_may_see_it)
{
    const std::string own_domain = number(domain_ids[0]);
    const std::string own_account = number(account_ids[0]);
    const struct {
        session::session_t type;
        int row;  // which extension
        bool loads;
    } cases[] = {
        {session::super_admin, 1, true},  {session::system_admin, 1, true}, {session::domain_admin, 0, true},
        {session::domain_admin, 1, false}, {session::user, 0, true},        {session::user, 1, false},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::to_string(int(each.type)) + " row " + std::to_string(each.row));
        log_in(each.type, {{"domain", own_domain.c_str()},
                           {"user", own_account.c_str()},
                           {"ext", number(extension_ids[each.row]).c_str()},
                           {"first_name", "kept"}});
        rendered("{ssi load extensions ext first_name}");
        EXPECT_EQ(variable("first_name"), each.loads ? "First" + number(each.row) : "kept");
    }
    // Installation-wide rows are the system administrators'.
    const int rule = accesslist.add(false);
    accesslist.set(rule, accesslist_col::comment, str("office"), false);
    log_in(session::domain_admin, {{"domain", own_domain.c_str()}, {"rule", number(rule).c_str()}});
    rendered("{ssi load accesslist rule comment}");
    EXPECT_FALSE(has("comment"));
    log_in(session::system_admin, {{"rule", number(rule).c_str()}});
    rendered("{ssi load accesslist rule comment}");
    EXPECT_EQ(variable("comment"), "office");
    accesslist.clear();
}

// A row of a domain the super administrator hid loads, for another system
// administrator, as a row that is not there: blank; he himself loads it.
TEST_F(session_assignment_keywords, load_reads_a_hidden_domains_row_as_a_missing_one)
{
    domains.set(domain_ids[1], domains_col::visible, str("false"), false);
    const std::string hidden = number(extension_ids[1]);
    const std::string missing = number(extension_ids[1] + 50);
    for (const std::string& row : {hidden, missing}) {
        log_in(session::system_admin, {{"ext", row.c_str()}, {"first_name", "kept"}});
        rendered("{ssi load extensions ext first_name}");
        EXPECT_EQ(variable("first_name"), "") << row;
    }
    log_in(session::super_admin, {{"ext", hidden.c_str()}});
    rendered("{ssi load extensions ext first_name}");
    EXPECT_EQ(variable("first_name"), "First1");
}

TEST_F(session_assignment_keywords, load_admin_gives_the_settings_to_system_administrators_without_secrets)
{
    ctrl_write_setting(setting::log_filename, str("pbx.log"));
    ctrl_write_setting(setting::pw_pass, str("hunter2"));
    ctrl_write_setting(setting::random, str("keyhalf"));
    ctrl_write_setting(setting::provpass, str("prov"));
    log_in(session::system_admin);
    rendered("{ssi load admin}");
    EXPECT_EQ(variable("log_filename"), "pbx.log");
    EXPECT_EQ(variable("cdr_keep"), text_of(registry_value(setting::cdr_keep)));
    for (const char* secret : {"pw_pass", "random", "provpass", "column_key", "email_pass"}) {
        EXPECT_FALSE(has(secret)) << secret;
    }
    for (session::session_t type : {session::domain_admin, session::user}) {
        log_in(type, {{"domain", number(domain_ids[0]).c_str()}});
        rendered("{ssi load admin}");
        EXPECT_FALSE(has("log_filename"));
    }
}

TEST_F(session_assignment_keywords, load_domain_log_level_splits_the_items)
{
    log_in(session::domain_admin, {{"domain", number(domain_ids[0]).c_str()}});
    request.domain = domain_ids[0];
    rendered("{ssi load domain_log_level}");
    EXPECT_EQ(variable("sip"), "4");
    EXPECT_EQ(variable("media"), "2");
    EXPECT_EQ(variable("flag"), "");
    request.domain = 0;
    current_session().variables.clear();
    rendered("{ssi load domain_log_level}");
    EXPECT_FALSE(has("sip"));
}

TEST_F(session_assignment_keywords, agent_login_tells_an_agent_in_no_queue)
{
    log_in(session::system_admin, {{"ext", number(extension_ids[0]).c_str()}});
    rendered("{ssi load extensions ext agent_login}", "usr_status.htm");
    EXPECT_TRUE(has("agent_login"));
    EXPECT_EQ(variable("agent_login"), "");
    rendered("{ssi load extensions ext agent_login}", "other.htm");
    EXPECT_EQ(variable("agent_login"), "false");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
