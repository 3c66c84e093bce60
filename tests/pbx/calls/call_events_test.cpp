// The engine's reports about running dialogs: hang-ups with monitoring and
// removal, ends of files and digits by primary or other leg, and the digit
// window that recognises recording codes and the cell phone's park code.
#include "pbx/calls/call_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ctrl/dialog_events.h"
#include "pbx/calls/call_life_cycle.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::string>& seen = *new std::vector<std::string>;
rtimestamp digit_time;

class call_events : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        seen.clear();
        digit_time = rtimestamp::now();
        dtmf_clock = [] { return digit_time; };
        call_object_hooks.on_dialog_rec = [](const str& key, const str& state) {
            seen.push_back("rec " + text_of(key) + " " + text_of(state));
        };
        call_type_duties& attendant = *call_type_hooks(str("attendant"));
        attendant.dtmf = [](int, int, const str& digits) { seen.push_back("dtmf " + text_of(digits)); };
        attendant.leg_dtmf = [](int, const str& key, const str& digits) {
            seen.push_back("leg dtmf " + text_of(key) + " " + text_of(digits));
        };
        attendant.eof = [](int) { seen.push_back("eof"); };
        attendant.leg_eof = [](int, int, const str& key) { seen.push_back("leg eof " + text_of(key)); };
        call_type_hooks(str("hoot"))->leg_eof = [](int, int leg, const str&) {
            seen.push_back("hoot leg eof " + std::to_string(leg));
        };
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        dtmf_clock = [] { return rtimestamp::now(); };
        call_fixture::TearDown();
    }
    void digits(const char* key, const char* text, int after_ms) REQUIRES(ctrl_run_mutex)
    {
        digit_time += rtimestamp::ms2ticks(after_ms);
        dialog_dtmf_input input;
        input.call_id = str(key);
        input.dtmf = str(text);
        on_dialog_dtmf(&input);
    }
    void hangup(const char* key) REQUIRES(ctrl_run_mutex)
    {
        dialog_hangup_input input;
        input.call_id = str(key);
        input.reason = str("bye");
        on_dialog_hangup(&input);
    }
};

TEST_F(call_events, digits_are_collected_while_they_come_within_two_seconds)
{
    domains.set(domain, domains_col::record_start, str("12"), false);
    domains.set(domain, domains_col::record_end, str("13"), false);
    const int call = make_call("attendant");
    make_leg(call, "1", "connected", 0, true);
    make_leg(call, "2", "connected");
    // One digit alone never matches, even a one-digit code.
    digits("1", "1", 0);
    digits("1", "2", 1500);  // "12": recording on, and still the type's
    digits("2", "1", 0);
    digits("2", "3", 2500);  // two windows: nothing matches
    digits("1", "3", 2500);
    digits("1", "#", 100);
    EXPECT_EQ(seen, (std::vector<std::string>{"dtmf 1", "rec 1 on", "dtmf 2", "leg dtmf 2 1", "leg dtmf 2 3",
                                              "dtmf 3", "dtmf #"}));
}

TEST_F(call_events, the_park_code_of_a_cell_phone_leg_parks_the_other_party)
{
    static int parked = 0;
    call_object_hooks.park_on_orbit = [](int, int, int, int, int, bool keep) {
        parked += keep ? 1 : 0;
        return 0;
    };
    const int call = make_call("attendant");
    make_leg(call, "1", "connected", 0, true);
    const int cell = make_leg(call, "2", "connected", anna);
    digits("2", "#", 0);
    digits("2", "#", 500);
    EXPECT_EQ(parked, 0);  // not a cell phone leg: ordinary digits
    legs.set(cell, legs_col::cell_leg, str("connected"), false);
    digits("2", "#", 3000);
    digits("2", "#", 500);
    EXPECT_EQ(parked, 1);
    EXPECT_EQ(seen, (std::vector<std::string>{"leg dtmf 2 #", "leg dtmf 2 #", "leg dtmf 2 #"}));
}

TEST_F(call_events, end_of_file_goes_by_leg_and_unknown_keys_are_logged)
{
    system_log_capture log({log_category::SIP, log_category::APP});
    const int call = make_call("attendant");
    make_leg(call, "1", "connected", 0, true);
    make_leg(call, "2", "connected");
    const int page = make_call("hoot");
    make_leg(page, "5", "connected", 0, true);
    const int member = make_leg(page, "6", "connected");
    for (const char* key : {"1", "2", "6", "99"}) {
        dialog_eof_input input;
        input.call_id = str(key);
        on_dialog_eof(&input);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"eof", "leg eof 2", "hoot leg eof " + std::to_string(member)}));
    EXPECT_TRUE(log.has("EOF: Call 99 not found"));
    digits("99", "5", 0);
    EXPECT_EQ(log.level_of("DTMF: Call 99 not found"), 1);
    hangup("99");
    EXPECT_TRUE(log.has("Hangup: Call 99 not found"));
}

TEST_F(call_events, keys_that_may_be_a_pin_are_logged_as_stars)
{
    system_log_capture log({log_category::APP});
    struct shown_case {
        const char* type;
        const char* dialog_state;
        bool hidden;
    };
    const shown_case cases[] = {
        {"extcall", "", true},
        {"attendant", "action_pin", true},
        {"attendant", "action_wrong_pin", true},
        {"attendant", "action_pin 2", true},
        {"attendant", "ask_extension", false},
        {"attendant", "action_thanks", false},
        {"acd", "action_pin", false},
        {"starcode", "pin", true},
        {"starcode", "wrongpin", true},
        {"starcode", "cfr2", true},
        {"starcode", "cfr6", true},
        {"starcode", "cfr1", false},
        {"starcode", "wkw", false},
    };
    int key = 10;
    // Every digit is a star at the ordinary levels; only the digits' own
    // level shows them, and a PIN dialog's stay stars even there.
    for (const bool digits_level : {false, true}) {
        set_log_level(log_category::APP, str(digits_level ? "10" : "9"));
        for (const shown_case& c : cases) {
            SCOPED_TRACE(std::string(c.type) + " " + c.dialog_state + (digits_level ? " at the digits level" : ""));
            const bool shown = digits_level && !c.hidden;
            const int call = make_call(c.type);
            cobjs.set(call, cobjs_col::is, str(c.dialog_state), false);
            make_leg(call, std::to_string(++key).c_str(), "connected", 0, true);
            // A line between the cases, so the same line twice is not
            // collapsed into a repeat.
            call_log(log_category::APP, 0, domain, str(("case " + std::to_string(key)).c_str()));
            log.clear();
            digits(std::to_string(key).c_str(), "7", 3000);
            const std::string line = std::string("Received DTMF ") + (shown ? "7" : "*") + ", call type " + c.type;
            EXPECT_TRUE(log.has(line)) << line;
            EXPECT_EQ(log.count_containing("DTMF 7"), shown ? 1 : 0);
        }
    }
}

TEST_F(call_events, a_hangup_without_a_handler_ends_the_call_and_removes_the_leg)
{
    const int call = make_call("caller");
    const int placed = make_leg(call, "1", "connected");
    const int other = make_leg(call, "2", "connected");
    hangup("1");
    EXPECT_FALSE(leg_exists(placed));
    EXPECT_EQ(leg_state(other), "terminated");
    hangup("2");
    EXPECT_FALSE(cobj_exists(call));
    EXPECT_EQ(cdr.size(), 1);
}

TEST_F(call_events, the_leg_that_ended_gets_no_command_to_end_it_and_the_others_do)
{
    // With the call type's own hang-up and without one, the engine's report
    // of a leg's end (its BYE answered, its port free) ends the other legs
    // only; the ended leg is marked as ended all the same.
    for (const bool own_handler : {false, true}) {
        SCOPED_TRACE(own_handler ? "the type's hang-up" : "no handler");
        call_type_hooks(str("attendant"))->hangup = [](int call, int, int) { cobj_hangup(call, 486, str("Busy Here")); };
        const int call = make_call(own_handler ? "attendant" : "caller");
        const int caller = make_leg(call, "11", "connected", 0, true);
        const int callee = make_leg(call, "12", "connected");
        const int third = make_leg(call, "13", "ringing");
        take_commands();
        hangup("11");
        const auto ends = commands_named(take_commands(), "<sns:SetDialogState>");
        std::vector<std::string> keys;
        for (const std::string& end : ends) keys.push_back(element_of(end, "CallID"));
        EXPECT_EQ(keys, (std::vector<std::string>{"12", "13"}));
        EXPECT_FALSE(leg_exists(caller));
        EXPECT_EQ(leg_state(callee), "terminated");
        EXPECT_EQ(leg_state(third), "terminated");
        // The others' ends, reported in turn, send nothing more.
        hangup("12");
        hangup("13");
        EXPECT_TRUE(commands_named(take_commands(), "<sns:SetDialogState>").empty());
        EXPECT_FALSE(cobj_exists(call));
    }
}

TEST_F(call_events, monitoring_ends_with_either_side)
{
    static std::vector<std::string>* order = &seen;
    call_type_hooks(str("attendant"))->hangup = [](int call, int, int) {
        order->push_back("handler sees listener " + text_of(legs.get(legs.find(legs_col::id, str("3")), legs_col::state)));
        cobj_hangup(call, 486, str("Busy Here"));
    };
    const int call = make_call("attendant");
    const int monitored = make_leg(call, "1", "connected");
    make_leg(call, "2", "connected");
    for (const char* key : {"3", "4"}) {
        const int listener = make_leg(make_call("starcode"), key, "connected");
        legs.set(listener, legs_col::listener, str(monitored, 1), false);
        legs.set(listener, legs_col::tap, str("listen"), false);
    }
    take_commands();
    // A listener that hangs up leaves the monitored leg's listeners.
    hangup("4");
    const auto listeners = commands_named(take_commands(), "<sns:SetListener>");
    ASSERT_EQ(listeners.size(), 1u);
    EXPECT_EQ(element_of(listeners[0], "CallID"), "1");
    EXPECT_EQ(element_of(listeners[0], "Sub"), "4");
    // The monitored leg's hang-up ends the listening call before its own
    // call's handler runs.
    hangup("1");
    EXPECT_EQ(seen, (std::vector<std::string>{"handler sees listener terminated"}));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
