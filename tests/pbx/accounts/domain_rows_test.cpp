// The rows of the shared tables that a domain may use: its own, or those a
// system administrator shared; another domain's never.
#include "pbx/accounts/domain_rows.h"

#include "db/schema.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/table_row_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using domain_rows = accounts_fixture;

TEST_F(domain_rows, a_domain_uses_its_own_rows_and_shared_ones_only)
{
    mutex_guard control(ctrl_run_mutex);
    const int own = make_domain("own.example.test");
    const int other = make_domain("other.example.test");
    const std::string own_text = std::to_string(own);
    const std::string other_text = std::to_string(other);
    struct row_case {
        const char* what;
        bool (*serves)(int row, int domain);
        int row;
        bool expected;
    };
    const row_case cases[] = {
        {"own trunk", trunk_serves_domain, add_row(trunks, {{trunks_col::domain, own_text}}), true},
        {"other trunk", trunk_serves_domain, add_row(trunks, {{trunks_col::domain, other_text}}), false},
        {"other trunk marked false", trunk_serves_domain,
         add_row(trunks, {{trunks_col::domain, other_text}, {trunks_col::global, "false"}}), false},
        {"other trunk shared", trunk_serves_domain,
         add_row(trunks, {{trunks_col::domain, other_text}, {trunks_col::global, "true"}}), true},
        {"other trunk shared in capitals", trunk_serves_domain,
         add_row(trunks, {{trunks_col::domain, other_text}, {trunks_col::global, "True"}}), true},
        {"trunk of no domain", trunk_serves_domain, add_row(trunks, {{trunks_col::name, "loose"}}), false},
        {"missing trunk", trunk_serves_domain, 999, false},
        {"own plan", dial_plan_serves_domain, add_row(dial_plan, {{dial_plan_col::domain, own_text}}), true},
        {"other plan", dial_plan_serves_domain, add_row(dial_plan, {{dial_plan_col::domain, other_text}}), false},
        {"other plan shared", dial_plan_serves_domain,
         add_row(dial_plan, {{dial_plan_col::domain, other_text}, {dial_plan_col::global, "true"}}), true},
        {"missing plan", dial_plan_serves_domain, 999, false},
        {"no plan", dial_plan_serves_domain, 0, false},
        {"own music", hold_music_serves_domain, add_row(mohs, {{mohs_col::domain, own_text}}), true},
        {"other music", hold_music_serves_domain, add_row(mohs, {{mohs_col::domain, other_text}}), false},
        {"music of no domain", hold_music_serves_domain, add_row(mohs, {{mohs_col::name, "shared"}}), true},
        {"missing music", hold_music_serves_domain, 999, false},
    };
    for (const row_case& c : cases) EXPECT_EQ(c.serves(c.row, own), c.expected) << c.what;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
