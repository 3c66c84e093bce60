// The one write decision over the tenant tables: rows named from another
// domain are refused unless a system administrator shared them, the
// writer's role is checked first, and a value posted back unchanged is
// never refused.
#include "pbx/accounts/column_write_check.h"

#include "db/schema.h"
#include "runtime/settings/settings.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/table_row_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class column_write_check : public accounts_fixture {
protected:
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        locations.clear();
        mohs.clear();
        trunks.clear();
        accounts_fixture::TearDown();
    }
};

std::string id(int row)
{
    return std::to_string(row);
}

TEST_F(column_write_check, a_named_row_is_the_domains_own_or_shared)
{
    mutex_guard control(ctrl_run_mutex);
    const int own = make_domain("own.example.test");
    const int other = make_domain("other.example.test");
    const std::string o = id(own);
    const std::string x = id(other);
    const int own_trunk = add_row(trunks, {{trunks_col::name, "carrier"}, {trunks_col::domain, o}});
    const int foreign_trunk = add_row(trunks, {{trunks_col::name, "carrier"}, {trunks_col::domain, x}});
    const int shared_trunk =
        add_row(trunks, {{trunks_col::name, "shared"}, {trunks_col::domain, x}, {trunks_col::global, "true"}});
    const int unshared_trunk =
        add_row(trunks, {{trunks_col::name, "u"}, {trunks_col::domain, x}, {trunks_col::global, "false"}});
    const int own_plan = add_row(dial_plan, {{dial_plan_col::name, "p"}, {dial_plan_col::domain, o}});
    const int foreign_plan = add_row(dial_plan, {{dial_plan_col::name, "p"}, {dial_plan_col::domain, x}});
    const int shared_plan =
        add_row(dial_plan, {{dial_plan_col::name, "g"}, {dial_plan_col::domain, x}, {dial_plan_col::global, "true"}});
    const int own_place = add_row(locations, {{locations_col::name, "hq"}, {locations_col::domain, o}});
    const int foreign_place = add_row(locations, {{locations_col::name, "hq"}, {locations_col::domain, x}});
    const int own_music = add_row(mohs, {{mohs_col::name, "m"}, {mohs_col::domain, o}});
    const int foreign_music = add_row(mohs, {{mohs_col::name, "m"}, {mohs_col::domain, x}});
    const int system_music = add_row(mohs, {{mohs_col::name, "s"}});
    const int own_list = add_row(button_lists, {{button_lists_col::name, "desk"}, {button_lists_col::domain, o}});
    const int foreign_list = add_row(button_lists, {{button_lists_col::name, "desk"}, {button_lists_col::domain, x}});
    const int own_account = make_extension(own, {"40"});
    const int foreign_account = make_extension(other, {"40"});
    const struct {
        column_link link;
        std::string value;
        bool allowed;
    } cases[] = {
        {column_link::trunk, id(own_trunk), true},
        {column_link::trunk, id(foreign_trunk), false},
        {column_link::trunk, id(shared_trunk), true},
        {column_link::trunk, id(unshared_trunk), false},
        {column_link::trunk, "-", true},  // the marks of an entry that places no trunk call
        {column_link::trunk, "+", true},
        {column_link::trunk, "*", true},
        {column_link::trunk, "", true},
        {column_link::trunk, "9999", false},
        {column_link::trunk, id(own_trunk) + " ", false},
        {column_link::dial_plan, id(own_plan), true},
        {column_link::dial_plan, id(foreign_plan), false},
        {column_link::dial_plan, id(shared_plan), true},
        {column_link::dial_plan, "0", true},
        {column_link::location, id(own_place), true},
        {column_link::location, id(foreign_place), false},
        {column_link::moh, id(own_music), true},
        {column_link::moh, id(foreign_music), false},
        {column_link::moh, id(system_music), true},
        {column_link::button_list, id(own_list), true},
        {column_link::button_list, id(foreign_list), false},
        {column_link::account, id(own_account), true},
        {column_link::account, id(foreign_account), false},
        {column_link::account, "-1", false},
        {column_link::no_link, id(foreign_account), true},
        {column_link::one_row, "anything", true},
    };
    for (const auto& c : cases) {
        const char* refusal = linked_row_refusal(c.link, str(c.value.c_str()), own);
        EXPECT_EQ(refusal == nullptr, c.allowed) << int(c.link) << " " << c.value;
        // A missing row and another domain's read the same.
        if (!c.allowed) {
            EXPECT_EQ(refusal, unusable_row_refusal) << int(c.link) << " " << c.value;
        }
    }
    // Seen from the other domain, its own rows are usable and ours are not.
    EXPECT_EQ(linked_row_refusal(column_link::trunk, str(id(foreign_trunk).c_str()), other), nullptr);
    EXPECT_NE(linked_row_refusal(column_link::trunk, str(id(own_trunk).c_str()), other), nullptr);
}

TEST_F(column_write_check, the_role_comes_first_and_an_unchanged_value_is_no_change)
{
    mutex_guard control(ctrl_run_mutex);
    const int own = make_domain("own.example.test");
    const int other = make_domain("other.example.test");
    const int foreign_plan = add_row(dial_plan, {{dial_plan_col::name, "p"}, {dial_plan_col::domain, id(other)}});
    domains.set(own, domains_col::visible, str("true"), false);
    domains.set(own, domains_col::default_dialplan, str(id(foreign_plan).c_str()), false);
    const struct {
        writer_role role;
        const char* column;
        std::string value;
        bool changed_allowed;    // the value written as a change
        bool unchanged_allowed;  // the same value already stored
    } cases[] = {
        {writer_role::domain_admin, "display", "Own", true, true},
        {writer_role::domain_admin, "billing_email", "a@b.test", false, true},
        {writer_role::system_admin, "billing_email", "a@b.test", true, true},
        {writer_role::domain_admin, "visible", "false", false, true},
        {writer_role::system_admin, "visible", "false", false, true},
        {writer_role::super_admin, "visible", "false", true, true},
        // Hidden now (stored above): no other system administrator changes
        // it, its own administrator and the super administrator do.
        {writer_role::system_admin, "display", "Hid", false, true},
        {writer_role::domain_admin, "display", "Own again", true, true},
        {writer_role::super_admin, "name", "other.example.test", false, true},
        // A value stored before the rules (another domain's plan) may be
        // posted back, never newly chosen.
        {writer_role::system_admin, "default_dialplan", id(foreign_plan), false, true},
        {writer_role::domain_admin, "no_such_column", "1", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + "=" + c.value);
        const str value(c.value.c_str());
        EXPECT_EQ(column_write_refusal(c.role, str("domains"), str(c.column), value, own) == nullptr,
                  c.changed_allowed);
        if (domains.column_named(str(c.column))) table_access::whole(domains).set(own, str(c.column), value, false);
        EXPECT_EQ(row_change_refusal(c.role, str("domains"), own, str(c.column), value, own) == nullptr,
                  c.unchanged_allowed);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
