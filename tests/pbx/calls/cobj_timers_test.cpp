// Call-object timers on the control timer queue, driven by hand: what fires,
// what cancelling and finishing take away, what a persistent entry keeps,
// and how the expiry reaches the timer entry of the call's type.
#include "pbx/calls/cobj_timers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pbx/calls/call_life_cycle.h"
#include "runtime/timer/timeout.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/pbx/calls/driven_timers.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::string>& fired = *new std::vector<std::string>;

void note_timeout(int call_object, int argument, const str& event, const str& data)
{
    fired.push_back(std::to_string(call_object) + " " + std::to_string(argument) + " " + text_of(event) + " " +
                    text_of(data));
}

class cobj_timers : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        fired.clear();
        call_type_hooks(str("hunt"))->timeout = note_timeout;
    }
    // Runs every entry of the control queue that is due within the delay,
    // as the control timer thread would (ctrl_run_mutex is held already).
    void run_due(int within_ms = 0) { driven_timers::run_due(within_ms); }
};

TEST_F(cobj_timers, entries_fire_later_in_order_and_only_once)
{
    const int call = make_call("hunt");
    cobj_schedule_callback(call, 0, str("next_hunt"), str("a"), false);
    cobj_schedule_callback_arg(call, 7, 0, str("next_hunt"), str("b"), false);
    // Never from inside the scheduling call.
    EXPECT_TRUE(fired.empty());
    run_due();
    EXPECT_EQ(fired, (std::vector<std::string>{std::to_string(call) + " 0 next_hunt a",
                                               std::to_string(call) + " 7 next_hunt b"}));
    EXPECT_EQ(cobj_callback_count(), 0);
    run_due();
    EXPECT_EQ(fired.size(), 2u);
}

TEST_F(cobj_timers, cancelling_takes_every_matching_entry_but_persistent_ones)
{
    const int call = make_call("hunt");
    const int other = make_call("hunt");
    cobj_schedule_callback(call, 0, str("next_hunt"), str("1"), false);
    cobj_schedule_callback(call, 0, str("next_hunt"), str("2"), false);
    cobj_schedule_callback(call, 0, str("next_hunt"), str("kept"), true);
    cobj_schedule_callback_arg(call, 3, 0, str("wait"), str("arg3"), false);
    cobj_schedule_callback_arg(call, 4, 0, str("wait"), str("arg4"), false);
    cobj_schedule_callback(other, 0, str("next_hunt"), str("other call"), false);
    cobj_cancel_callback(call, str("next_hunt"));
    cobj_cancel_callback_arg(call, 3, str("wait"));
    run_due();
    EXPECT_EQ(fired, (std::vector<std::string>{std::to_string(call) + " 0 next_hunt kept",
                                               std::to_string(call) + " 4 wait arg4",
                                               std::to_string(other) + " 0 next_hunt other call"}));
    // The persistent entry stays, idle, until its call finishes.
    EXPECT_EQ(cobj_callback_count(), 1);
    cobj_remove_callbacks(call, false);
    EXPECT_EQ(cobj_callback_count(), 1);
    cobj_finish(call);
    EXPECT_EQ(cobj_callback_count(), 0);
}

TEST_F(cobj_timers, a_finished_call_gets_no_timer_event)
{
    system_log_capture log;
    const int call = make_call("hunt");
    cobj_schedule_callback(call, 0, str("next_hunt"), str(), true);
    cobjs.remove(call);
    run_due();
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(log.count_containing("could not be executed"), 1);
}

TEST_F(cobj_timers, only_types_with_a_timer_entry_get_the_event)
{
    const int conference = make_call("conference");
    const int unhandled = make_call("attendant");  // its entry is not installed
    const int paging = make_call("hoot");
    call_type_hooks(str("hoot"))->timeout = note_timeout;
    for (int call : {conference, unhandled, paging}) cobj_schedule_callback_arg(call, 9, 0, str(), str(), false);
    run_due();
    // Paging's entries with an empty name and a leg argument arrive intact.
    EXPECT_EQ(fired, (std::vector<std::string>{std::to_string(paging) + " 9  "}));
}

TEST_F(cobj_timers, clearing_disarms_every_entry)
{
    const int call = make_call("hunt");
    cobj_schedule_callback(call, 0, str("next_hunt"), str(), false);
    cobj_schedule_callback(call, 50, str("next_hunt"), str(), true);
    clear_cobj_callbacks();
    EXPECT_EQ(cobj_callback_count(), 0);
    run_due(100);
    EXPECT_TRUE(fired.empty());
}

}  // namespace

namespace {

TEST_F(cobj_timers, pending_entries_are_counted_by_call_and_name)
{
    const int call = make_call("hunt");
    const int other = make_call("hunt");
    cobj_schedule_callback(call, 0, str("ivrto"), str("T"), false);
    cobj_schedule_callback(call, 60000, str("ivrto"), str("T"), false);
    cobj_schedule_callback(call, 0, str("ivrto"), str("kept"), true);
    cobj_schedule_callback(call, 0, str("wait"), str(), false);
    cobj_schedule_callback(other, 0, str("ivrto"), str("T"), false);
    EXPECT_EQ(cobj_pending_callbacks(call, str("ivrto")), 2);
    EXPECT_EQ(cobj_pending_callbacks(other, str("ivrto")), 1);
    EXPECT_EQ(cobj_pending_callbacks(call, str("none")), 0);
    EXPECT_EQ(cobj_pending_callbacks(make_call("hunt"), str("ivrto")), 0);
    // The one due now fires and goes; the later one is still pending.
    run_due();
    EXPECT_EQ(cobj_pending_callbacks(call, str("ivrto")), 1);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
