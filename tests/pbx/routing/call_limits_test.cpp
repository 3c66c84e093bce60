// The caps on simultaneous calls, counted from the live rows.
#include "pbx/routing/call_limits.h"

#include <gtest/gtest.h>

#include "pbx/routing/routing_hooks.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/settings_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::string> notices;

class call_limits : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        routing_hooks = routing_duties{};
        routing_hooks.notify_admins = [](int, setting, const str& subject, const str& text) {
            notices.push_back(text_of(subject) + ": " + text_of(text));
        };
        notices.clear();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        set_registry_value(setting::max_calls, str());
        routing_hooks = routing_duties{};
        call_fixture::TearDown();
    }
    // Calls of the domain; each with one leg, from a trunk when asked.
    void add_calls(int count, const char* trunk = "", const char* inbound = "true") REQUIRES(ctrl_run_mutex)
    {
        for (int i = 0; i < count; i++) {
            const int call = make_call("attendant");
            const int leg = make_leg(call, "k", "connected");
            legs.set(leg, legs_col::trunk, str(trunk), false);
            legs.set(leg, legs_col::inbound, str(inbound), false);
        }
    }
    void domain_column(domains_col column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        domains.set(domain, column, str(value), false);
    }
};

TEST_F(call_limits, system_and_domain_limits_by_the_count_of_call_objects)
{
    struct limit_case {
        const char* system;
        const char* domain_max;
        int present;
        int new_calls;
        bool allowed;
    };
    const limit_case cases[] = {
        {"10", "", 9, 1, true},  {"10", "", 10, 1, false}, {"", "10", 5, 5, true}, {"", "10", 6, 5, false},
        {"", "0", 0, 1, false},  {"", "abc", 0, 1, false}, {" 3x", "", 2, 1, true}, {"", "", 50, 1, true},
    };
    for (const limit_case& c : cases) {
        SCOPED_TRACE(std::string(c.system) + "/" + c.domain_max + " with " + std::to_string(c.present));
        cobjs.clear();
        legs.clear();
        set_registry_value(setting::max_calls, str(c.system));
        domain_column(domains_col::max_calls, c.domain_max);
        add_calls(c.present);
        EXPECT_EQ(check_call_limits(domain, c.new_calls, false), c.allowed);
    }
}

TEST_F(call_limits, system_refusal_is_logged_with_its_figures)
{
    system_log_capture log;
    set_registry_value(setting::max_calls, str("10"));
    add_calls(10);
    EXPECT_FALSE(check_call_limits(domain, 1, true));
    EXPECT_EQ(log.level_of("System has already 10 calls, rejecting additional 1 calls because of maximum 10"), 7);
}

TEST_F(call_limits, trunk_legs_count_only_with_the_trunk_check)
{
    domain_column(domains_col::max_trunk_calls, "2");
    add_calls(1, "3");
    add_calls(1, "lo", "false");
    add_calls(3);
    EXPECT_FALSE(check_call_limits(domain, 1, true));
    EXPECT_TRUE(check_call_limits(domain, 1, false));
    EXPECT_FALSE(check_outbound_trunk_calls(domain));
    int total = 0, inbound = 0, outbound = 0;
    count_trunk_calls(domain, total, inbound, outbound);
    EXPECT_EQ(total, 2);
    EXPECT_EQ(inbound, 1);
    EXPECT_EQ(outbound, 1);
    // The domain's own call limit is no part of the outbound check.
    domain_column(domains_col::max_trunk_calls, "3");
    domain_column(domains_col::max_calls, "0");
    EXPECT_TRUE(check_outbound_trunk_calls(domain));
}

TEST_F(call_limits, threshold_notice_names_the_maximum_and_needs_a_trunk_limit)
{
    domain_column(domains_col::max_trunk_notify, "1");
    add_calls(1, "3");
    EXPECT_TRUE(check_call_limits(domain, 1, true));
    EXPECT_TRUE(notices.empty());
    domain_column(domains_col::max_trunk_calls, "10");
    EXPECT_TRUE(check_call_limits(domain, 1, true));
    EXPECT_TRUE(check_outbound_trunk_calls(domain));
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0],
              "Trunk call threshold: Domain pbx.example.test has reached 2 trunk calls (threshold is 10, inbound 1, "
              "outbound 0)");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
