// The life cycle of call objects and legs: hang-ups that only mark legs and
// tell the engine and stop the call's timers, removals that finish the call with its last leg and
// leave one summary record, the state rules, the extension's availability,
// and the view that never writes a finished call back.
#include "pbx/calls/call_life_cycle.h"

#include <gtest/gtest.h>

#include "pbx/accounts/domain_reader.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/calls/call_answer.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class call_life_cycle : public call_fixture {};

TEST_F(call_life_cycle, hangup_marks_every_leg_and_the_last_removal_finishes_the_call_once)
{
    const int call = make_call("mailbox");
    const int caller = make_leg(call, "3", "connected", 0, true);
    const int callee = make_leg(call, "4", "connected");
    cobj_set_state(call, str("connected"));
    test_wall_time().add_ms(61499);
    cobj_schedule_callback(call, 60000, str("kept"), str(), true);
    // A timer of the call's type (a ring's end that would open the mailbox).
    cobj_schedule_callback(call, 20000, str("no_answer"), str(), false);
    const finished_call_counters before = finished_calls;
    take_commands();

    cobj_hangup(call, 486, str("Busy Here"));
    // The call's own timers stop at once, however long its legs take to
    // end: nothing routes it on for a caller who has left.
    EXPECT_EQ(cobj_callback_count(), 1);
    const auto states = commands_named(take_commands(), "<sns:SetDialogState>");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(element_of(states[0], "CallID"), "3");
    EXPECT_EQ(element_of(states[1], "StateCode"), "486");
    EXPECT_EQ(leg_state(caller), "terminated");
    EXPECT_EQ(leg_state(callee), "terminated");
    // Hanging up again sends nothing: both are terminated already.
    cobj_hangup(call, 486, str("Busy Here"));
    EXPECT_TRUE(commands_named(take_commands(), "<sns:SetDialogState>").empty());

    leg_remove(call, caller, str("bye"), str("report"));
    EXPECT_TRUE(cobj_exists(call));
    EXPECT_EQ(cdr.size(), 0);
    leg_remove(call, callee, str("bye"), str());
    EXPECT_FALSE(cobj_exists(call));
    EXPECT_EQ(legs.size(), 0);
    EXPECT_EQ(cobj_callback_count(), 0);  // the persistent timer went with the call
    ASSERT_EQ(cdr.size(), 1);
    const int record = cdr.first();
    EXPECT_EQ(text_of(cdr.get(record, cdr_col::i)), "call-1");
    EXPECT_EQ(text_of(cdr.get(record, cdr_col::t1)), "1700000000.0");
    EXPECT_EQ(text_of(cdr.get(record, cdr_col::t2)), "1700000061.499");
    EXPECT_EQ(finished_calls.connected, before.connected + 1);
    // 61.499 s of talk round to 61.
    EXPECT_EQ(finished_calls.talk_seconds, before.talk_seconds + 61);
}

TEST_F(call_life_cycle, finish_counts_by_last_state_and_records_by_call_id)
{
    struct case_row {
        const char* state;
        const char* id;
        const char* cdrid;
        bool connected;
        int records;
    };
    for (const case_row& row : {case_row{"alerting", "a@x", "", false, 1}, case_row{"idle", "", "", false, 0},
                                case_row{"connected", "b@x", "c@x", true, 1}}) {
        SCOPED_TRACE(row.state);
        cdr.clear();
        const int call = make_call("mailbox");
        cobjs.set(call, cobjs_col::state, str(row.state), false);
        cobjs.set(call, cobjs_col::id, str(row.id), false);
        cobjs.set(call, cobjs_col::cdrid, str(row.cdrid), false);
        const finished_call_counters before = finished_calls;
        cobj_hangup(call, 486, str("Busy Here"));  // no legs: finished at once
        EXPECT_FALSE(cobj_exists(call));
        EXPECT_EQ(cdr.size(), row.records);
        if (row.records == 1) {
            EXPECT_EQ(text_of(cdr.get(cdr.first(), cdr_col::i)), *row.cdrid ? row.cdrid : row.id);
        }
        EXPECT_EQ(finished_calls.connected - before.connected, row.connected ? 1 : 0);
        EXPECT_EQ(finished_calls.unconnected - before.unconnected, row.connected ? 0 : 1);
        // Connected without "t1": no talk time.
        EXPECT_EQ(finished_calls.talk_seconds, before.talk_seconds);
    }
}

// Another system administrator's totals count no call of a domain hidden
// from him; the super administrator's count every one.
TEST_F(call_life_cycle, a_finished_call_counts_for_its_domain_and_a_reader_sums_the_domains_he_reaches)
{
    domains.clear();
    finished_calls_of_domains.clear();
    const int shown = domains.add(false);
    const int hidden = domains.add(false);
    domains.set(hidden, domains_col::visible, str("false"), false);
    const domain_reader his(writer_role::system_admin);
    const domain_reader super(writer_role::super_admin);
    const finished_call_counters his_before = finished_calls_shown_to(his);
    const finished_call_counters super_before = finished_calls_shown_to(super);
    const struct {
        int domain;
        const char* state;
    } calls[] = {{hidden, "connected"}, {hidden, "alerting"}, {shown, "connected"}, {0, "alerting"}};
    for (const auto& each : calls) {
        const int call = make_call("mailbox");
        cobjs.set(call, cobjs_col::domain, str(each.domain, 1), false);
        cobjs.set(call, cobjs_col::state, str(each.state), false);
        cobj_hangup(call, 486, str("Busy Here"));
    }
    EXPECT_EQ(finished_calls_shown_to(super).connected - super_before.connected, 2);
    EXPECT_EQ(finished_calls_shown_to(super).unconnected - super_before.unconnected, 2);
    EXPECT_EQ(finished_calls_shown_to(his).connected - his_before.connected, 1);
    EXPECT_EQ(finished_calls_shown_to(his).unconnected - his_before.unconnected, 0);
    // A removed domain's counts go.
    domains.remove(shown);
    EXPECT_EQ(finished_calls_shown_to(his).connected, 0);
    EXPECT_EQ(finished_calls_of_domains.count(shown), 0u);
    domains.clear();
}

TEST_F(call_life_cycle, a_reused_call_id_is_logged_and_recorded_again)
{
    system_log_capture log;
    for (int i = 0; i < 2; i++) {
        const int call = make_call("mailbox");
        cobjs.set(call, cobjs_col::id, str("same@pbx"), false);
        cobj_finish(call);
    }
    EXPECT_EQ(cdr.count(cdr_col::i, str("same@pbx")), 2);
    EXPECT_EQ(log.level_of("Call-ID same@pbx already used before"), 1);
}

TEST_F(call_life_cycle, leg_states_change_once_and_never_leave_terminated)
{
    int notified = 0;
    static int* counter = nullptr;
    counter = &notified;
    call_object_hooks.notify_watchers = [](int) { (*counter)++; };
    const int call = make_call("attendant");
    const int leg = make_leg(call, "7", "alerting", anna);
    leg_set_state(leg, str("alerting"));
    EXPECT_EQ(notified, 0);
    leg_set_state(leg, str("connected"));
    EXPECT_EQ(leg_state(leg), "connected");
    EXPECT_EQ(notified, 1);
    leg_hangup(call, leg, 486, str("Busy Here"));
    leg_set_state(leg, str("connected"));
    EXPECT_EQ(leg_state(leg), "terminated");
}

TEST_F(call_life_cycle, disconnect_others_keeps_the_primary_and_the_given_leg)
{
    const int call = make_call("attendant");
    const int primary = make_leg(call, "1", "connected");
    const int second = make_leg(call, "2", "alerting");
    const int third = make_leg(call, "3", "alerting");
    cobj_disconnect_others(call, second, 486, str("Busy Here"));
    EXPECT_EQ(leg_state(primary), "connected");
    EXPECT_EQ(leg_state(second), "alerting");
    EXPECT_EQ(leg_state(third), "terminated");
    // The primary leg as the given one: every other leg ends.
    cobj_disconnect_others(call, primary, 486, str("Busy Here"));
    EXPECT_EQ(leg_state(second), "terminated");
}

TEST_F(call_life_cycle, the_last_answered_leg_of_an_extension_sets_its_availability)
{
    const int call = make_call("attendant");
    const int first = make_leg(call, "1", "connected", anna);
    const int second = make_leg(call, "2", "connected", anna);
    for (int leg : {first, second}) legs.set(leg, legs_col::connect, str("1700000000.0"), false);
    set_extension_value(anna, extensions_col::avail, str("old"));
    leg_remove(call, first, str(), str());
    // Another leg of the extension remains.
    EXPECT_EQ(text_of(get_extension_value(anna, extensions_col::avail)), "old");
    leg_remove(call, second, str(), str());
    const std::string now = text_of(get_extension_value(anna, extensions_col::avail));
    EXPECT_EQ(now.size(), 16u);

    // A star-code call of the extension clears it instead.
    const int star = make_call("starcode");
    const int leg = make_leg(star, "5", "connected", anna, true);
    legs.set(leg, legs_col::to, str("*72"), false);
    legs.set(leg, legs_col::connect, str("1700000000.0"), false);
    leg_remove(star, leg, str(), str());
    EXPECT_EQ(text_of(get_extension_value(anna, extensions_col::avail)), "");
}

TEST_F(call_life_cycle, connect_legs_stops_music_answers_both_and_joins_them)
{
    const int call = make_call("attendant");
    const int a = make_leg(call, "10", "ringback", 0, true);
    const int b = make_leg(call, "11", "alerting");
    take_commands();
    connect_legs(str("10"), str("11"), true);
    const auto all = take_commands();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(element_of(all[0], "CallID"), "11");
    EXPECT_EQ(element_of(all[0], "MOHDelta"), "-512");
    EXPECT_EQ(element_of(all[1], "CallID"), "10");
    EXPECT_EQ(element_of(all[2], "StateCode"), "200");
    EXPECT_EQ(element_of(all[2], "CallID"), "11");
    EXPECT_EQ(all[4].rfind("<sns:ConnectCalls>", 0), 0u);
    EXPECT_EQ(leg_state(a), "connected");
    EXPECT_EQ(leg_state(b), "connected");
}

// The answer reaches the watchers of the extensions whose legs it moved to
// "connected", and only theirs: a leg already connected (a resumed hold's
// partner) and a trunk leg tell nobody.
TEST_F(call_life_cycle, an_answer_tells_the_watchers_of_the_extensions_it_connected)
{
    static std::vector<int>* notified = new std::vector<int>;
    notified->clear();
    call_object_hooks.notify_watchers = [](int account) { notified->push_back(account); };
    const int call = make_call("attendant");
    make_leg(call, "20", "ringback", anna, true);
    make_leg(call, "21", "alerting", carl);
    connect_legs(str("20"), str("21"), true);
    EXPECT_EQ(*notified, (std::vector<int>{carl, anna}));

    notified->clear();
    make_leg(call, "22", "connected", anna);
    make_leg(call, "23", "alerting");
    connect_legs(str("22"), str("23"), true);
    connect_legs(str("20"), str("21"), false);
    EXPECT_TRUE(notified->empty());
}

TEST_F(call_life_cycle, a_shared_line_is_seized_by_a_leg_and_released_with_it)
{
    static std::vector<int>* notified = new std::vector<int>;
    notified->clear();
    call_object_hooks.notify_watchers = [](int account) { notified->push_back(account); };
    const int call = make_call("extcall");
    const int leg = make_leg(call, "9", "connected");
    legs.set(leg, legs_col::trunk, str("1"), false);
    const int line = colines.add(false);
    colines.set(line, colines_col::user, str("40"), false);
    const int line_account = make_account(domain, {"line1"}, "colines");
    users.set(line_account, users_col::id, str(line, 1), false);
    coline_seize(line, leg);
    EXPECT_EQ(text_of(colines.get(line, colines_col::leg)), std::to_string(leg));
    EXPECT_EQ(text_of(colines.get(line, colines_col::user)), "");
    leg_remove(call, leg, str(), str());
    EXPECT_EQ(text_of(colines.get(line, colines_col::leg)), "");
    // The line's busy lamps follow both.
    EXPECT_EQ(*notified, (std::vector<int>{line_account, line_account}));
}

// A feature holds its call's row for one event; the call may end during
// that event, and storing the record afterwards must not bring the row back.
TEST_F(call_life_cycle, a_record_stored_after_the_call_finished_writes_nothing)
{
    const int call = make_call("attendant");
    make_leg(call, "12", "connected");
    {
        call_object_record record(call);
        record.i1 = str("menu");
        EXPECT_TRUE(record.store());
    }
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::i1)), "menu");
    {
        call_object_record record(call);
        record.i2 = str("late");
        cobj_hangup(call, 486, str("Busy Here"));
        cobj_finish(call);
        EXPECT_TRUE(record.store());
    }
    EXPECT_FALSE(cobjs.exists(call));
    EXPECT_EQ(cobjs.size(), 0);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
