// The usage figures another system administrator is shown count no call or
// registration of a domain hidden from him; the super administrator's
// count every one. The domains' series are recorded on each change and by
// the periodic walk alike, the walk sets the live counts of registrations
// exact again, and a removed domain's go.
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
        calls_usage(str()).clear();
        registrations_usage.clear();
        // With no domain left, the walk drops every domain's series.
        domains.clear();
        domain_alias.clear();
        users.clear();
        user_alias.clear();
        record_every_domain_usage(atimestamp::now());
    }
    // One call of each domain, the hidden one with two legs; a binding of
    // each domain's account and a subscription of the hidden one.
    void make_usage(bool periodic) REQUIRES(ctrl_run_mutex)
    {
        const atimestamp now = atimestamp::now();
        for (int domain : {shown, hidden}) {
            const int call = add_row(cobjs, {{cobjs_col::domain, std::to_string(domain)}});
            for (int n = 0; n < (domain == hidden ? 2 : 1); n++) add_row(legs, {{legs_col::ref, std::to_string(call)}});
            if (!periodic) record_domain_calls(domain, now);
        }
        add_row(registrations, {{registrations_col::tuser, std::to_string(anna)}});
        add_row(registrations, {{registrations_col::tuser, std::to_string(hugo)}});
        add_row(registrations, {{registrations_col::tuser, std::to_string(hugo)}, {registrations_col::event, "presence"}});
        if (!periodic) {
            count_domain_registration(shown, true, 1, now);
            count_domain_registration(hidden, true, 1, now);
            count_domain_registration(hidden, false, 1, now);
        } else {
            record_every_domain_usage(now);
        }
        record_calls(str(), now, cobjs.size(), legs.size());
        record_registrations(now, registrations.size(), registrations.count(registrations_col::event, str()));
    }
    int shown = 0, hidden = 0, anna = 0, hugo = 0;
};

TEST_F(shown_usage, a_hidden_domains_calls_and_registrations_count_for_the_super_administrator_alone)
{
    for (const bool periodic : {false, true}) {
        mutex_guard control(ctrl_run_mutex);
        clear_usage();
        shown = make_domain("shown.example.test");
        hidden = make_domain("hidden.example.test");
        domains.set(hidden, domains_col::visible, str("false"), false);
        anna = make_extension(shown, {"40"});
        hugo = make_extension(hidden, {"50"});
        make_usage(periodic);

        const usage_reach his = usage_reach_of(domain_reader(writer_role::system_admin));
        const usage_reach super = usage_reach_of(domain_reader(writer_role::super_admin));
        EXPECT_FALSE(his.whole_system) << periodic;
        EXPECT_TRUE(super.whole_system) << periodic;
        // The peak is the larger of calls and legs, of bindings and rows.
        EXPECT_EQ(calls_peak(str(), his), 1) << periodic;
        EXPECT_EQ(registrations_peak(his), 1) << periodic;
        EXPECT_EQ(calls_peak(str(), super), 3) << periodic;
        EXPECT_EQ(registrations_peak(super), 3) << periodic;
        // His charts are the shown domain's alone, the super
        // administrator's the whole system's: a busy hour of the hidden
        // domain changes the scale of the second only.
        usage_of_domain(hidden).calls.first[5] = 10;
        calls_usage(str()).first[5] = 11;
        EXPECT_TRUE(calls_graph(str(), his) == usage_chart(usage_of_domain(shown).calls)) << periodic;
        EXPECT_TRUE(registrations_graph(his) == usage_chart(usage_of_domain(shown).registrations)) << periodic;
        EXPECT_TRUE(calls_graph(str(), super) == usage_chart(calls_usage(str()))) << periodic;
        EXPECT_FALSE(calls_graph(str(), his) == calls_graph(str(), super)) << periodic;

        // Shown again, the domain counts for him too: the whole system's,
        // and the sum of both domains has the hidden one's busy hour.
        domains.set(hidden, domains_col::visible, str("true"), false);
        const usage_reach all = usage_reach_of(domain_reader(writer_role::system_admin));
        EXPECT_TRUE(all.whole_system) << periodic;
        EXPECT_EQ(calls_peak(str(), all), 11) << periodic;
        EXPECT_EQ(calls_peak(str(), usage_reach{false, {shown, hidden}}), 10) << periodic;
        EXPECT_EQ(registrations_peak(usage_reach{false, {shown, hidden}}), 3) << periodic;
        cobjs.clear();
        legs.clear();
        registrations.clear();
    }
}

TEST_F(shown_usage, a_removed_domains_series_go_and_a_domain_that_is_not_records_nothing)
{
    mutex_guard control(ctrl_run_mutex);
    clear_usage();
    shown = make_domain("shown.example.test");
    hidden = make_domain("hidden.example.test");
    anna = make_extension(shown, {"40"});
    hugo = make_extension(hidden, {"50"});
    make_usage(false);
    ASSERT_NE(recorded_usage_of_domain(hidden), nullptr);
    record_domain_calls(0, atimestamp::now());
    record_domain_calls(hidden + 100, atimestamp::now());
    EXPECT_EQ(recorded_usage_of_domain(0), nullptr);
    EXPECT_EQ(recorded_usage_of_domain(hidden + 100), nullptr);

    // Counts that went astray (rows made without a row in the table) are
    // set right by the walk: the next change counts from the table's one
    // binding of the domain.
    for (int n = 0; n < 3; n++) count_domain_registration(shown, true, 1, atimestamp::now());
    record_every_domain_usage(atimestamp::now());
    usage_of_domain(shown).registrations.clear();
    count_domain_registration(shown, true, 1, atimestamp::now());
    EXPECT_EQ(registrations_peak(usage_reach{false, {shown}}), 2);
    // Removals never count below none.
    for (int n = 0; n < 4; n++) count_domain_registration(shown, true, -1, atimestamp::now());
    usage_of_domain(shown).registrations.clear();
    count_domain_registration(shown, false, 1, atimestamp::now());
    EXPECT_EQ(registrations_peak(usage_reach{false, {shown}}), 1);

    domains.remove(hidden);
    record_every_domain_usage(atimestamp::now());
    EXPECT_EQ(recorded_usage_of_domain(hidden), nullptr);
    EXPECT_NE(recorded_usage_of_domain(shown), nullptr);
    EXPECT_EQ(calls_peak(str(), usage_reach{false, {shown, hidden}}), 1);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
