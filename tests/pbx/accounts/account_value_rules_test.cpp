// The values an account's rows may take from outside: rows of its own
// domain only, registration limits by the rights of who sets them, words of
// a column's fixed list, and passwords and PINs the policy accepts.
#include "pbx/accounts/account_value_rules.h"

#include "db/schema.h"
#include "db/table_by_name.h"
#include "pbx/accounts/account_hooks.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/forward_target.h"
#include "runtime/settings/settings.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/table_row_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class account_value_rules : public accounts_fixture {
protected:
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        locations.clear();
        account_hooks.account_may_dial = nullptr;
        accounts_fixture::TearDown();
    }
};

using rights = account_requester::rights;

TEST_F(account_value_rules, rows_named_must_belong_to_the_account_domain)
{
    mutex_guard control(ctrl_run_mutex);
    const int own = make_domain("own.example.test");
    const int other = make_domain("other.example.test");
    const int anna = make_extension(own, {"40"});
    const int bert = make_extension(own, {"41"});
    const int stranger = make_extension(other, {"40"});
    const int shared_list = add_row(button_lists, {{button_lists_col::name, "desk"}, {button_lists_col::domain, std::to_string(own)}});
    const int anna_list = add_row(button_lists, {{button_lists_col::domain, std::to_string(own)}, {button_lists_col::user, std::to_string(anna)}});
    const int bert_list = add_row(button_lists, {{button_lists_col::domain, std::to_string(own)}, {button_lists_col::user, std::to_string(bert)}});
    const int foreign_list = add_row(button_lists, {{button_lists_col::name, "desk"}, {button_lists_col::domain, std::to_string(other)}});
    const int own_plan = add_row(dial_plan, {{dial_plan_col::name, "p"}, {dial_plan_col::domain, std::to_string(own)}});
    const int global_plan = add_row(dial_plan, {{dial_plan_col::name, "g"}, {dial_plan_col::global, "true"}});
    const int foreign_plan = add_row(dial_plan, {{dial_plan_col::name, "p"}, {dial_plan_col::domain, std::to_string(other)}});
    const int own_place = add_row(locations, {{locations_col::name, "hq"}, {locations_col::domain, std::to_string(own)}});
    const int foreign_place = add_row(locations, {{locations_col::name, "hq"}, {locations_col::domain, std::to_string(other)}});
    const auto id = [](int row) { return std::to_string(row); };
    struct {
        std::string column;
        std::string value;
        bool allowed;
    } cases[] = {
        {"profile", "", true},
        {"profile", "0", true},
        {"profile", id(shared_list), true},
        {"profile", id(anna_list), true},
        {"profile", id(bert_list), false},  // a colleague's personal keys
        {"profile", id(foreign_list), false},
        {"profile", "9999", false},
        {"profile", id(shared_list) + "x", false},
        {"profile", "-" + id(shared_list), false},
        {"dial_plan", "", true},
        {"dial_plan", id(own_plan), true},
        {"dial_plan", id(global_plan), true},
        {"dial_plan", id(foreign_plan), false},
        {"dial_plan", "9999", false},
        {"location", "0", true},
        {"location", id(own_place), true},
        {"location", id(foreign_place), false},
        {"location", " " + id(own_place), false},
        {"display_name", "anything", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(account_value_allowed(rights::system_admin, anna, str(c.column.c_str()), str(c.value.c_str())),
                  c.allowed)
            << c.column << "=" << c.value;
    }
    // The same list seen from the other domain's account turns round.
    EXPECT_TRUE(button_list_of_account(stranger, str(id(foreign_list).c_str())));
    EXPECT_FALSE(button_list_of_account(stranger, str(id(shared_list).c_str())));
    EXPECT_TRUE(dial_plan_of_domain(other, str(id(foreign_plan).c_str())));
    EXPECT_FALSE(dial_plan_of_domain(other, str(id(own_plan).c_str())));
    EXPECT_TRUE(location_of_domain_value(other, str(id(foreign_place).c_str())));
}

TEST_F(account_value_rules, registration_limits_follow_the_rights_of_who_sets_them)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_registry(setting::max_regs, str("5"), false);
    const int limited = make_domain("limited.example.test");
    const int open = make_domain("open.example.test");
    domains.set(limited, domains_col::max_regs, str("2"), false);
    const int anna = make_extension(limited, {"40"});
    const int bert = make_extension(open, {"40"});
    struct {
        rights level;
        int account;
        const char* value;
        bool allowed;
    } cases[] = {
        {rights::system_admin, anna, "500", true},
        {rights::domain_admin, anna, "5", true},
        {rights::domain_admin, anna, "6", false},  // past the installation's limit
        {rights::domain_admin, anna, "1000000", false},
        {rights::domain_admin, anna, "", true},
        {rights::domain_admin, anna, "-1", false},
        {rights::domain_admin, anna, "3abc", false},
        {rights::domain_admin, anna, "99999999999", false},
        {rights::user, anna, "2", true},
        {rights::user, anna, "3", false},  // past the domain's limit
        {rights::user, bert, "5", true},   // no domain limit: the installation's
        {rights::user, bert, "6", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(account_value_allowed(c.level, c.account, str("max_regs"), str(c.value)), c.allowed)
            << int(c.level) << " " << c.value;
    }
}

// Credit and call limits are what the installation bills and is sold
// under: only system administrators give them, on every face; bulk changes
// besides never touch what the server keeps for each account itself.
TEST_F(account_value_rules, credit_and_limits_are_for_system_administrators_and_bookkeeping_for_nobody)
{
    mutex_guard control(ctrl_run_mutex);
    const int own = make_domain("own.example.test");
    const int anna = make_extension(own, {"40"});
    for (const char* column : {"credit", "max_cdrs", "max_call_duration"}) {
        SCOPED_TRACE(column);
        EXPECT_TRUE(account_value_allowed(rights::system_admin, anna, str(column), str("10")));
        EXPECT_FALSE(account_value_allowed(rights::domain_admin, anna, str(column), str("10")));
        EXPECT_FALSE(account_value_allowed(rights::user, anna, str(column), str("10")));
    }
    struct {
        rights level;
        const char* type;
        const char* column;
        const char* refusal;
        bool users_row;
    } cases[] = {
        {rights::domain_admin, "extensions", "first_name", nullptr, false},
        {rights::domain_admin, "extensions", "dial_plan", nullptr, true},  // "users" before the type's row
        {rights::domain_admin, "hunts", "display", nullptr, false},
        {rights::domain_admin, "extensions", "credit", "system", false},
        {rights::system_admin, "extensions", "credit", nullptr, true},
        {rights::system_admin, "extensions", "epid", "kept", false},
        {rights::system_admin, "extensions", "sip_hist", "kept", false},
        {rights::system_admin, "extensions", "mac", "kept", false},
        {rights::system_admin, "extensions", "domain", "kept", false},
        {rights::domain_admin, "hunts", "first_name", "unknown", false},
        {rights::domain_admin, "nosuchtype", "display", "unknown", false},
        {rights::domain_admin, "extensions", "", "unknown", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.column);
        const bulk_column_target target = bulk_target(c.level, str(c.type), str(c.column));
        if (c.refusal == nullptr) {
            EXPECT_EQ(target.refusal, nullptr);
            ASSERT_NE(target.row_table, nullptr);
            EXPECT_EQ(target.users_row, c.users_row);
            EXPECT_EQ(target.row_table == &table_access::whole(users), c.users_row);
        } else {
            ASSERT_NE(target.refusal, nullptr);
            EXPECT_STREQ(target.refusal, c.refusal);
            EXPECT_EQ(target.row_table, nullptr);
        }
    }
}

TEST_F(account_value_rules, fixed_words_and_secret_strength_are_refused_with_what_is_expected)
{
    mutex_guard control(ctrl_run_mutex);
    const struct {
        const char* policy;
        const char* type;
        const char* column;
        const char* value;
        const char* refusal;  // a part of the reason; empty when the value is taken
    } cases[] = {
        {"medium", "hoots", "mode", "multicast", ""},
        {"medium", "hoots", "mode", "loud", "must be one of: calls, multicast"},
        {"medium", "hoots", "mode", "Multicast", "must be one of"},
        {"medium", "hoots", "mode", "", ""},
        {"medium", "srvflags", "sound", "night", ""},
        {"medium", "srvflags", "sound", "bell", "must be one of: gong, night, service"},
        {"medium", "acds", "algorithm", "random", "must be one of: idle, list"},
        {"medium", "conferences", "type", "open", ""},
        {"medium", "extensions", "mb_enable", "fax", ""},
        {"medium", "extensions", "mb_enable", "yes", "must be one of: true, false, fax"},
        // A column without a list, and a listed name of another type's row.
        {"medium", "extensions", "first_name", "loud", ""},
        {"medium", "extensions", "mode", "loud", ""},
        {"medium", "extensions", "password", "123", "too weak for the password policy"},
        {"medium", "extensions", "web_pass", "abcdefgh", "too weak for the password policy"},
        {"medium", "extensions", "password", "acegi", ""},
        {"high", "extensions", "password", "acegi", "too weak for the high password policy"},
        {"high", "extensions", "password", "Xq7#mP2!vR", ""},
        {"weak", "extensions", "password", "1", ""},
        {"medium", "extensions", "mb_pin", "1234", "use at least 4 digits"},
        {"medium", "extensions", "mb_pin", "1357", ""},
        {"high", "extensions", "mb_pin", "1357", "use at least 6 digits"},
        // Empty secrets are filled or left unset by the faces.
        {"medium", "extensions", "password", "", ""},
        {"medium", "extensions", "mb_pin", "", ""},
        // Only an extension's secrets follow the policy.
        {"medium", "hunts", "password", "123", ""},
    };
    for (const auto& c : cases) {
        ctrl_write_setting(setting::password_policy, str(c.policy));
        const std::string refusal = text_of(type_value_refusal(str(c.type), str(c.column), str(c.value)));
        SCOPED_TRACE(std::string(c.policy) + " " + c.type + "." + c.column + "=" + c.value);
        if (*c.refusal == '\0') {
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        }
    }
    // On a stored account the account's type chooses the list, and the
    // rules of named rows keep their own reasons.
    ctrl_write_setting(setting::password_policy, str("medium"));
    const int own = make_domain("own.example.test");
    const int anna = make_extension(own, {"40"});
    EXPECT_EQ(text_of(account_value_refusal(rights::domain_admin, anna, str("mb_enable"), str("maybe"))),
              "must be one of: true, false, fax");
    EXPECT_FALSE(account_value_allowed(rights::system_admin, anna, str("password"), str("123")));
    EXPECT_TRUE(account_value_allowed(rights::system_admin, anna, str("password"), str("Xq7#mP2!vR")));
    EXPECT_EQ(text_of(account_value_refusal(rights::domain_admin, anna, str("credit"), str("5"))),
              "only a system administrator may change it");
}

// Where calls go: a number or a SIP address; an account of the domain by
// name, as the star codes take it, where the account is known.
TEST_F(account_value_rules, forward_targets_and_cell_phones_are_numbers_or_sip_addresses)
{
    mutex_guard control(ctrl_run_mutex);
    const int own = make_domain("own.example.test");
    const int other = make_domain("other.example.test");
    const int anna = make_extension(own, {"40", "sales"});
    make_extension(other, {"support"});
    const struct {
        const char* column;
        const char* value;
        bool taken;
    } cases[] = {
        {"cfa", "", true},
        {"cfa", "41", true},
        {"cfa", "+49 (30) 123-456/7", true},
        {"cfa", "*97", true},
        {"cfb", "sip:bob@example.com", true},
        {"cfn", "bob@example.com:5070", true},
        {"cfn", "sips:b%40b@[2001:db8::1]:5061", true},
        {"cfd", "tel:+4930123", true},
        {"cfd", "bob@192.0.2.7", true},
        {"cfa", "abc!", false},
        {"cfa", "4+1", false},
        {"cfa", "+", false},
        {"cfb", "sip:", false},
        {"cfb", "bob@", false},
        {"cfb", "@example.com", false},
        {"cfn", "bob smith@example.com", false},
        {"cfn", "bob@exa mple.com", false},
        {"cfn", "bob@-example.com", false},
        {"cfn", "bob@example.com:99999", false},
        {"cfd", "tel:abc", false},
        {"cell_dis", "5550123 +49171555", true},
        {"cell_dis", "5550123 call-me", false},
        // An account of the own domain by name; none of another domain's.
        {"cfa", "sales", true},
        {"cfa", "support", false},
        {"cell_dis", "sales", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + "=" + c.value);
        const std::string refusal =
            text_of(account_value_refusal(rights::user, anna, str(c.column), str(c.value)));
        EXPECT_EQ(refusal.empty(), c.taken) << refusal;
        // Before the account exists (a list's record) only the name is out.
        if (std::string(c.value) != "sales") {
            EXPECT_EQ(type_value_refusal(str("extensions"), str(c.column), str(c.value)).empty(), c.taken);
        }
    }
    EXPECT_NE(text_of(account_value_refusal(rights::user, anna, str("cfa"), str("abc!"))).find("phone number"),
              std::string::npos);
    EXPECT_NE(text_of(account_value_refusal(rights::user, anna, str("cell_dis"), str("1 x!"))).find("\"x!\""),
              std::string::npos);
}

// A forward written as a SIP address of an account of the domain, under any
// name the domain carries, is followed as that account's name; an address
// of another domain, of nobody or of the outside world stays as written.
TEST_F(account_value_rules, a_sip_address_of_an_account_of_the_domain_reads_as_its_name)
{
    mutex_guard control(ctrl_run_mutex);
    create_domain(names_of({"own.example.test", "alias.example.test"}));
    const int own = find_domain_exact(str("own.example.test"));
    const int other = make_domain("other.example.test");
    make_extension(own, {"42", "sales"});
    make_extension(other, {"50"});
    const struct {
        const char* stored;
        const char* followed;
    } cases[] = {
        {"sip:42@own.example.test", "42"},
        {"42@own.example.test", "42"},
        {" SIP:42@OWN.example.test:5060 ", "42"},
        {"sips:sales@alias.example.test", "sales"},
        {"42@own.example.test.", "42"},
        {"sip:50@other.example.test", "sip:50@other.example.test"},
        {"sip:43@own.example.test", "sip:43@own.example.test"},
        {"sip:42@example.com", "sip:42@example.com"},
        {"tel:42", "tel:42"},
        {"42", "42"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(text_of(forward_target_number(own, str(c.stored))), c.followed);
    }
}

// Every face that stores a forward asks the extension's dial plan about
// the target as the calls will follow it, and refuses in words a target
// the plan does not reach; the cell phones are not forwards.
TEST_F(account_value_rules, a_forward_the_dial_plan_does_not_reach_is_refused)
{
    mutex_guard control(ctrl_run_mutex);
    const int own = make_domain("own.example.test");
    const int anna = make_extension(own, {"40"});
    make_extension(own, {"42"});
    static std::vector<std::string> asked;
    asked.clear();
    account_hooks.account_may_dial = [](int, const str& target) {
        asked.push_back(text_of(target));
        return target == "42" || target.leftstr(1) == "5";
    };
    const struct {
        const char* column;
        const char* value;
        const char* asked;
        bool taken;
    } cases[] = {
        {"cfa", "sip:42@own.example.test", "42", true},
        {"cfb", "42@own.example.test", "42", true},
        {"cfn", "555", "555", true},
        {"cfd", "999", "999", false},
        {"cfa", "sip:bob@example.com", "sip:bob@example.com", false},
        {"cfa", "", "", true},
        {"cell_dis", "999", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + "=" + c.value);
        asked.clear();
        const std::string refusal = text_of(account_value_refusal(rights::user, anna, str(c.column), str(c.value)));
        EXPECT_EQ(refusal.empty(), c.taken) << refusal;
        if (!c.taken) {
            EXPECT_NE(refusal.find("dial plan does not reach " + std::string(c.value)), std::string::npos);
        }
        EXPECT_EQ(asked, *c.asked ? std::vector<std::string>{c.asked} : std::vector<std::string>{});
    }
}

// A password of the history (kept as digests, also after a restore left the
// current one empty) is told as such; the current one posted back is not.
TEST_F(account_value_rules, a_recent_password_is_refused_as_used_before)
{
    mutex_guard control(ctrl_run_mutex);
    ctrl_write_setting(setting::password_policy, str("weak"));
    ctrl_write_setting(setting::password_history, str("4"));
    const int own = make_domain("own.example.test");
    const int anna = make_extension(own, {"40"});
    const int row = users.get(anna, users_col::id).to_int();
    for (const auto& [column, field] : {std::pair(extensions_col::password, "password"),
                                        std::pair(extensions_col::web_pass, "web_pass")}) {
        SCOPED_TRACE(field);
        ASSERT_TRUE(set_extension_value(anna, column, str("first-Pw1")));
        ASSERT_TRUE(set_extension_value(anna, column, str("second-Pw2")));
        EXPECT_EQ(text_of(account_value_refusal(rights::user, anna, str(field), str("first-Pw1"))),
                  "this password was used before");
        EXPECT_EQ(text_of(account_value_refusal(rights::user, anna, str(field), str("second-Pw2"))), "");
        EXPECT_EQ(text_of(account_value_refusal(rights::user, anna, str(field), str("third-Pw3"))), "");
        extensions.set(row, column, str(), true);
        EXPECT_EQ(text_of(account_value_refusal(rights::system_admin, anna, str(field), str("second-Pw2"))),
                  "this password was used before");
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
