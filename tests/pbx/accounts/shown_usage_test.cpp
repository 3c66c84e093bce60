// The peaks another system administrator is shown count no call or
// registration of a domain hidden from him; the super administrator's
// count every one.
#include "pbx/accounts/shown_usage.h"

#include "db/schema.h"
#include "pbx/accounts/domain_reader.h"
#include "runtime/clock/timestamp.h"
#include "server/trunk_usage.h"
#include "server/usage_charts.h"
#include "tests/pbx/accounts/domain_and_account_test_util.h"
#include "tests/support/table_row_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class shown_usage : public accounts_fixture {
protected:
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        cobjs.clear();
        legs.clear();
        registrations.clear();
        clear_usage();
        accounts_fixture::TearDown();
    }
    // The series of the whole process: other tests' figures are in them.
    static void clear_usage() REQUIRES(ctrl_run_mutex)
    {
        for (trunk_usage* usage : {&calls_usage(str()), &registrations_usage, &shown_calls_usage,
                                   &shown_registrations_usage})
            usage->clear();
    }
};

TEST_F(shown_usage, a_hidden_domains_calls_and_registrations_are_not_in_the_peaks_he_is_shown)
{
    mutex_guard control(ctrl_run_mutex);
    clear_usage();
    const int shown = make_domain("shown.example.test");
    const int hidden = make_domain("hidden.example.test");
    domains.set(hidden, domains_col::visible, str("false"), false);
    const int anna = make_extension(shown, {"40"});
    const int hugo = make_extension(hidden, {"50"});
    const atimestamp now = atimestamp::now();
    // One call of each domain, the hidden one with two legs; a binding of
    // each account and a subscription of the hidden one.
    for (int domain : {shown, hidden}) {
        const int call = add_row(cobjs, {{cobjs_col::domain, std::to_string(domain)}});
        for (int n = 0; n < (domain == hidden ? 2 : 1); n++) add_row(legs, {{legs_col::ref, std::to_string(call)}});
    }
    add_row(registrations, {{registrations_col::tuser, std::to_string(anna)}});
    add_row(registrations, {{registrations_col::tuser, std::to_string(hugo)}});
    add_row(registrations, {{registrations_col::tuser, std::to_string(hugo)}, {registrations_col::event, "presence"}});
    record_calls(str(), now, cobjs.size(), legs.size());
    record_registrations(now, registrations.size(), registrations.count(registrations_col::event, str()));
    record_shown_calls(now);
    record_shown_registrations(now);

    const domain_reader his(writer_role::system_admin);
    const domain_reader super(writer_role::super_admin);
    // The peak is the larger of calls and legs, of bindings and rows.
    EXPECT_EQ(calls_peak_shown_to(his), 1);
    EXPECT_EQ(registrations_peak_shown_to(his), 1);
    EXPECT_EQ(calls_peak_shown_to(super), 3);
    EXPECT_EQ(registrations_peak_shown_to(super), 3);
    // Shown again, the domain counts for him too.
    domains.set(hidden, domains_col::visible, str("true"), false);
    EXPECT_EQ(calls_peak_shown_to(his), 3);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
