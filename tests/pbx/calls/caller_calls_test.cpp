// Placed calls of click-to-dial from creation to hand-over: the first
// party's phones ring with the destination shown as the caller, the answer
// cancels the other phones and loops the announcement, 1 routes the call,
// anything else and the timers end it, and a party that cannot ring leaves
// no call. The routing is a recording stand-in here.
#include "pbx/calls/caller_calls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ctrl/dialog_events.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/caller_events.h"
#include "pbx/calls/click_to_dial.h"
#include "pbx/calls/dialog_responses.h"
#include "pbx/calls/web_call_control.h"
#include "prov/ring_tones.h"
#include "runtime/locale/timezone.h"
#include "runtime/timer/timeout.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

struct routed_call {
    int account;
    int dial_plan;
    int call_object;
    std::string destination;
};
std::vector<routed_call>& routed = *new std::vector<routed_call>;
std::vector<std::string>& placed = *new std::vector<std::string>;

class caller_calls : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        registrations.clear();
        routed.clear();
        placed.clear();
        install_caller_call_type();
        call_object_hooks.account_dial_plan = [](int) { return 7; };
        call_object_hooks.route_call = [](int account, int plan, int call_object, const str& destination) {
            routed.push_back({account, plan, call_object, text_of(destination)});
        };
        call_object_hooks.say_phone_number = [](const str& number) { return str("digits-of-") + number; };
    }
    int registration(int account, const char* contact, const char* call_id) REQUIRES(ctrl_run_mutex)
    {
        const int row = registrations.add(false);
        registrations.set(row, registrations_col::tuser, str(account, 1), false);
        registrations.set(row, registrations_col::fuser, str(account, 1), false);
        registrations.set(row, registrations_col::contact, str(contact), false);
        registrations.set(row, registrations_col::callid, str(call_id), true);
        // The binding's write would wait a second on the control timers, in
        // front of the call's own timers the tests look at: it goes now.
        table::hand_off_lazy_rows();
        return row;
    }
    // The engine keys of the legs the call started, lowest leg first; the
    // engine's key of an outgoing leg is its Call-ID.
    std::vector<int> legs_of(int call_object) REQUIRES(ctrl_run_mutex)
    {
        std::vector<int> rows;
        for (int leg : legs.select(legs_col::ref, str(call_object, 1))) {
            legs.set(leg, legs_col::id, legs.get(leg, legs_col::cid), true);
            rows.push_back(leg);
        }
        return rows;
    }
    void respond(int leg, int code) REQUIRES(ctrl_run_mutex)
    {
        dialog_response_input input;
        input.call_id = legs.get(leg, legs_col::id);
        input.code = code;
        on_dialog_response(&input);
    }
    int call_by_id(const str& id) REQUIRES(ctrl_run_mutex) { return cobjs.find(cobjs_col::id, id); }
};

TEST_F(caller_calls, c2d_rings_the_first_party_announces_and_routes_on_1)
{
    registration(anna, "<sip:40@192.0.2.5>", "reg-a");
    registration(anna, "<sip:40@192.0.2.6>", "reg-b");
    const str id = start_c2d_call(anna, str("40"), str("+1 555"));
    ASSERT_FALSE(id.empty());
    const int call = call_by_id(id);
    ASSERT_NE(call, 0);
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::type)), "caller");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::is)), "c2d");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::i2)), "20");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::i3)), "+1 555");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::dialplan)), "7");
    const std::vector<std::string> started = commands_named(take_commands(), "<sns:StartDialog>");
    ASSERT_EQ(started.size(), 2u);
    // The rung phone sees the destination as its caller.
    EXPECT_NE(element_of(started[0], "From").find("555@pbx.example.test"), std::string::npos) << started[0];
    const std::vector<int> rung = legs_of(call);
    ASSERT_EQ(rung.size(), 2u);
    for (int leg : rung) EXPECT_EQ(text_of(legs.get(leg, legs_col::inbound)), "true");

    respond(rung[1], 200);
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::leg)), std::to_string(rung[1]));
    const std::vector<std::string> states = commands_named(take_commands(), "<sns:SetDialogState>");
    ASSERT_EQ(states.size(), 2u);
    // The other phone stops as completed elsewhere, the answered one hears
    // the announcement in a loop.
    EXPECT_EQ(element_of(states[0], "CallID"), text_of(legs.get(rung[0], legs_col::id)));
    EXPECT_NE(states[0].find("1487"), std::string::npos);
    EXPECT_EQ(element_of(states[1], "CallID"), text_of(legs.get(rung[1], legs_col::id)));
    EXPECT_NE(element_of(states[1], "PlayFile").find("aa_clickdial.wav digits-of-40"), std::string::npos)
        << states[1];
    EXPECT_EQ(element_of(states[1], "PlayLoop"), "true");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::state)), "connected");

    // A key other than 1 only stops the answer timer; 1 routes the call.
    caller_dtmf(call, rung[1], str("3"));
    EXPECT_EQ(cobj_callback_count(), 0);
    EXPECT_TRUE(routed.empty());
    caller_dtmf(call, rung[1], str("1"));
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].account, anna);
    EXPECT_EQ(routed[0].dial_plan, 7);
    EXPECT_EQ(routed[0].call_object, call);
    EXPECT_EQ(routed[0].destination, "+1555");
}

TEST_F(caller_calls, c2d2_routes_on_at_the_answer_and_keeps_the_answer_timer)
{
    load_ring_description(str("<ringtones><tone name=\"speaker\" type=\"intercom\"/>"
                              "<tone name=\"inside\" type=\"internal\"/></ringtones>"));
    registration(anna, "<sip:40@192.0.2.5>", "reg-a");
    const int call = call_by_id(start_c2d2_call(anna, str("40"), str("41")));
    ASSERT_NE(call, 0);
    const std::vector<int> rung = legs_of(call);
    ASSERT_EQ(rung.size(), 1u);
    // The first party's phones ring with the description's intercom tone.
    const std::vector<std::string> started = commands_named(take_commands(), "<sns:StartDialog>");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(element_of(started[0], "AlertInfo"), "speaker");
    respond(rung[0], 200);
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].destination, "41");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::state)), "idle");
    EXPECT_EQ(cobj_callback_count(), 1);    ringtones.clear();
    ringtone_intercom.clear();
    ringtone_internal.clear();
}

TEST_F(caller_calls, a_first_party_that_cannot_ring_leaves_no_call)
{
    system_log_capture log({log_category::APP});
    // No registration, and a number with no routing to place it.
    EXPECT_TRUE(start_c2d_call(anna, str("40"), str("41")).empty());
    EXPECT_TRUE(log.has("c2d: create call failed"));
    call_object_hooks.place_call = [](int& leg, int, int, int, const str& destination, int floor, bool) {
        placed.push_back(text_of(destination) + " " + std::to_string(floor));
        leg = 0;
        return 1;
    };
    EXPECT_TRUE(start_c2d2_call(anna, str("5551234"), str("41")).empty());
    EXPECT_TRUE(log.has("c2d2: create call failed"));
    EXPECT_EQ(placed, (std::vector<std::string>{"5551234 -2147483648"}));
    EXPECT_EQ(cobjs.get_index() > 0, true);
    EXPECT_EQ(cobjs.select().size(), 0u);
}

TEST_F(caller_calls, nobody_answering_or_rejecting_ends_the_call)
{
    system_log_capture log({log_category::APP});
    registration(anna, "<sip:40@192.0.2.5>", "reg-a");
    registration(anna, "<sip:40@192.0.2.6>", "reg-b");
    const int call = call_by_id(start_c2d_call(anna, str("40"), str("41")));
    std::vector<int> rung = legs_of(call);
    // One phone declines while the other still rings: the call waits.
    respond(rung[0], 603);
    EXPECT_EQ(leg_state(rung[1]), "");
    EXPECT_FALSE(log.has("Caller: Called party rejected or did not press any DTMF after connecting"));
    respond(rung[1], 486);
    EXPECT_TRUE(log.has("Caller: Called party rejected or did not press any DTMF after connecting"));
    // The engine reports both dialogs ended: the call and its timers go.
    for (int leg : rung) leg_remove(call, leg, str(), str());
    EXPECT_FALSE(cobjs.exists(call));

    // A call that only rings ends at the ringing limit.
    const int second = call_by_id(start_c2d_call(anna, str("40"), str("41")));
    ASSERT_NE(second, 0);
    rung = legs_of(second);
    ASSERT_EQ(cobj_callback_count(), 1);
    rtimestamp now;
    int id = 0;
    const int wait = http_thread_queue.delay(now, id, true);
    EXPECT_GT(wait, 59000);
    EXPECT_LE(wait, 60000);
    http_thread_queue.next();
    EXPECT_TRUE(log.has("Caller: No answer from called party, hanging up"));
    for (int leg : rung) EXPECT_EQ(leg_state(leg), "terminated");
}

TEST_F(caller_calls, the_view_writes_only_what_changed_and_never_a_finished_call)
{
    registration(anna, "<sip:40@192.0.2.5>", "reg-a");
    const int call = call_by_id(start_c2d_call(anna, str("40"), str("41")));
    {
        caller view(call, 0);
        view.first_party = "99";
    }
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::i4)), "99");
    {
        caller view(call, 0);
        view.first_party = "98";
        cobj_finish(call);
    }
    EXPECT_FALSE(cobjs.exists(call));
}

TEST_F(caller_calls, browser_make_call_rings_the_sessions_own_account)
{
    registration(anna, "<sip:40@192.0.2.5>", "reg-a");
    registration(carl, "<sip:41@192.0.2.7>", "reg-c");
    const int call = call_by_id(ws_click_to_dial(anna, str("41")));
    ASSERT_NE(call, 0);
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::is)), "c2d2");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::i4)), "40");
    const std::vector<int> rung = legs_of(call);
    ASSERT_EQ(rung.size(), 1u);
    EXPECT_EQ(text_of(legs.get(rung[0], legs_col::ext)), std::to_string(anna));
    EXPECT_TRUE(ws_click_to_dial(anna, str()).empty());
    EXPECT_TRUE(ws_click_to_dial(0, str("41")).empty());
}

TEST_F(caller_calls, blind_transfer_only_moves_a_call_the_session_is_in)
{
    const int call = make_call("attendant");
    const int own = make_leg(call, "own", "connected", anna);
    const int far = make_leg(call, "far", "connected", carl);
    const int stranger = make_extension(domain, {"42"});
    take_commands();
    // Another account names the call: nothing happens.
    EXPECT_FALSE(ws_transfer_call(stranger, str("own@sip"), str("43")));
    EXPECT_TRUE(take_commands().empty());
    EXPECT_TRUE(routed.empty());

    EXPECT_TRUE(ws_transfer_call(anna, str("own@sip"), str("43")));
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::leg)), std::to_string(far));
    EXPECT_EQ(leg_state(own), "terminated");
    EXPECT_EQ(leg_state(far), "connected");
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].account, carl);
    EXPECT_EQ(routed[0].destination, "43");
}

TEST_F(caller_calls, find_leg_by_ext_takes_the_highest_match)
{
    const int call = make_call("attendant");
    const int own = make_leg(call, "a", "connected", anna);
    make_leg(call, "b", "connected", carl);
    const int last = make_leg(call, "c", "connected", carl);
    EXPECT_EQ(find_leg_by_ext(str(anna, 1), last, true), last);
    EXPECT_EQ(find_leg_by_ext(str(anna, 1), last, false), own);
    EXPECT_EQ(find_leg_by_ext(str("999"), own, false), 0);
}

}  // namespace

namespace {

std::vector<std::string>& handed = *new std::vector<std::string>;

// Each kind's announcement once its party answers, and where its key hands
// the call; the features it hands to are recorded instead of run.
class caller_kinds : public caller_calls {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        caller_calls::SetUp();
        handed.clear();
        load_timezones();
        call_object_hooks.say_digits = [](const str& text) { return str("say-") + text; };
        call_object_hooks.say_time = [](const str& clock, const str&) { return str("time-") + clock; };
        call_object_hooks.press_key_prompt = [](int key) { return str("key-") + str(key, 1); };
        call_object_hooks.attendant_answer = [](int call, const str& name) REQUIRES(ctrl_run_mutex) {
            handed.push_back("attendant " + text_of(name) + " " + text_of(cobjs.get(call, cobjs_col::type)));
        };
        call_object_hooks.mailbox_start = [](int call, int owner) REQUIRES(ctrl_run_mutex) {
            handed.push_back("mailbox " + std::to_string(owner) + " " + text_of(cobjs.get(call, cobjs_col::type)));
        };
        call_object_hooks.conference_join_scheduled = [](int, int account, const str& party, int conference) {
            handed.push_back("conference " + std::to_string(account) + " " + text_of(party) + " " +
                             std::to_string(conference));
        };
        call_object_hooks.extcall_ask_number = [](int call) REQUIRES(ctrl_run_mutex) {
            handed.push_back("extcall " + text_of(cobjs.get(call, cobjs_col::i1)) + " " +
                             text_of(cobjs.get(call, cobjs_col::iu)) + " " + text_of(cobjs.get(call, cobjs_col::type)));
        };
        call_object_hooks.starcode_start = [](int, const str& code) { handed.push_back("starcode " + text_of(code)); };
        call_object_hooks.send_text_email = [](const str& to, const str& subject, const str& body) {
            handed.push_back("mail " + text_of(to) + " | " + text_of(subject) + " | " + text_of(body));
        };
        call_object_hooks.send_action_url = [](int, const str& url) { handed.push_back("url " + text_of(url)); };
        registration(anna, "<sip:40@192.0.2.5>", "reg-a");
    }
    // A call of the kind placed to anna (account carl), answered; the
    // SetDialogState that answered it.
    int answered_call(const char* kind, std::string& announce) REQUIRES(ctrl_run_mutex)
    {
        const int call = caller_create(carl, str("<sip:41@pbx.example.test>"), str("<sip:40@pbx.example.test>"));
        {
            caller view(call, 0);
            const std::string k = kind;
            if (k == "camp") caller_camp_on(view, str("40"), 30);
            else if (k == "mwi") caller_mwi(view, str("40"), 25);
            else if (k == "jc") caller_join_conference(view, str("40"), str("41"), 9, 30);
            else if (k == "wakeup") caller_wakeup(view, str("40"), str("41"), 60);
            else if (k == "cb") caller_callback(view, str("40"), str("data"), anna, 20);
            else if (k == "ccb") caller_cell_callback(view, str("40"), str("data"), anna, 20);
        }
        EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::is)), kind);
        const std::vector<int> rung = legs_of(call);
        EXPECT_EQ(rung.size(), 1u) << kind;
        take_commands();
        respond(rung.at(0), 200);
        announce.clear();
        for (const std::string& sent : commands_named(take_commands(), "<sns:SetDialogState>")) announce = sent;
        return call;
    }
};

TEST_F(caller_kinds, announcements_and_keys_by_kind)
{
    struct case_row {
        const char* kind;
        const char* prompts;  // "" for a kind routed on at the answer
        bool alert;
        const char* key;
        const char* handed_to;  // "" when the key hands nothing over
    };
    const case_row rows[] = {
        {"camp", "aa_extension.wav say-41 audio_en/aa_now_available.wav space50", false, "1", "attendant 41 attendant"},
        {"mwi", "mb_your_mailbox.wav space50", false, "1", "mailbox "},
        {"jc", "co_welcome_conference.wav audio_en/co_join.wav space50", false, "1", "conference "},
        {"cb", "space20", true, "7", "extcall 41 "},
    };
    for (const case_row& row : rows) {
        handed.clear();
        std::string announce;
        const int call = answered_call(row.kind, announce);
        EXPECT_NE(element_of(announce, "PlayFile").find(row.prompts), std::string::npos) << row.kind << announce;
        EXPECT_EQ(element_of(announce, "PlayAlert"), row.alert ? "true" : "false") << row.kind;
        EXPECT_EQ(cobj_callback_count(), 1) << row.kind;  // the answer timer
        caller_dtmf(call, 0, str(row.key));
        EXPECT_EQ(cobj_callback_count(), 0) << row.kind;
        ASSERT_EQ(handed.size(), 1u) << row.kind;
        EXPECT_EQ(handed[0].rfind(row.handed_to, 0), 0u) << row.kind << ": " << handed[0];
    }
    // The mailbox is the owner's, the conference the scheduled one, the
    // external call served by the callback's owner.
    handed.clear();
    std::string announce;
    caller_dtmf(answered_call("mwi", announce), 0, str("1"));
    caller_dtmf(answered_call("jc", announce), 0, str("1"));
    caller_dtmf(answered_call("cb", announce), 0, str("1"));
    EXPECT_EQ(handed, (std::vector<std::string>{"mailbox " + std::to_string(carl) + " mailbox",
                                                "conference " + std::to_string(carl) + " 40 9",
                                                "extcall 41 " + std::to_string(anna) + " extcall"}));
}

TEST_F(caller_kinds, camp_on_2_ends_and_callback_goes_on_at_the_end_of_its_silence)
{
    std::string announce;
    const int camp = answered_call("camp", announce);
    caller_dtmf(camp, 0, str("2"));
    for (int leg : legs_of(camp)) EXPECT_EQ(leg_state(leg), "terminated");
    EXPECT_TRUE(handed.empty());

    const int callback = answered_call("cb", announce);
    caller_eof(callback);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0], "extcall 41 " + std::to_string(anna) + " extcall");
}

TEST_F(caller_kinds, cell_callback_routes_to_its_destination_or_dials_the_star_code)
{
    std::string announce;
    const int row = users.get(carl, users_col::id).to_int();
    extensions.set(row, extensions_col::cell_callback_dest, str("5557777"), true);
    const int routed_call = answered_call("ccb", announce);
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].call_object, routed_call);
    EXPECT_EQ(routed[0].account, carl);
    EXPECT_TRUE(announce.find("PlayFile") == std::string::npos || element_of(announce, "PlayFile").empty());

    extensions.set(row, extensions_col::cell_callback_dest, str(), true);
    domains.set(domain, domains_col::code_cm, str("*85"), true);
    answered_call("ccb", announce);
    EXPECT_EQ(handed, (std::vector<std::string>{"starcode *85"}));
}

TEST_F(caller_kinds, wakeup_tells_the_time_snoozes_and_reports_a_missed_call)
{
    const int row = users.get(carl, users_col::id).to_int();
    extensions.set(row, extensions_col::wakeup_fail_email, str("desk@hotel.test"), true);
    domains.set(domain, domains_col::acturl_missedwakeup, str("http://hotel.test/missed"), true);
    std::string announce;
    const time_date_struct before = account_local_time(carl);
    const int call = answered_call("wakeup", announce);
    const std::string prompts = element_of(announce, "PlayFile");
    EXPECT_NE(prompts.find("wk_call.wav space10 audio_en/wk_curr_time.wav time-"), std::string::npos) << prompts;
    EXPECT_NE(prompts.find("space10 audio_en/wk_snooze.wav key-1 space50"), std::string::npos) << prompts;
    const std::string clock = std::to_string(before.hour) + ":" + std::to_string(before.minute);
    EXPECT_NE(prompts.find("time-" + clock), std::string::npos) << prompts << " " << clock;

    // Snooze: five minutes on, then the call ends. The clock may turn a
    // minute during the test, so both readings around the key count.
    caller_dtmf(call, 0, str("1"));
    const time_date_struct after = account_local_time(carl);
    const auto five_on = [](const time_date_struct& t) {
        int minute = t.minute + 5, hour = t.hour;
        if (minute >= 60) minute -= 60, hour = (hour + 1) % 24;
        char text[32];
        std::snprintf(text, sizeof text, "%d:%02d", hour, minute);
        return std::string(text);
    };
    const std::string stored = text_of(extensions.get(row, extensions_col::wakeup));
    EXPECT_TRUE(stored == five_on(before) || stored == five_on(after)) << stored;
    EXPECT_TRUE(handed.empty());

    // A wake-up call that nobody answers: the action URL, then the e-mail
    // to the desk, for the leg that rang the account.
    const int missed = caller_create(carl, str("<sip:41@pbx.example.test>"), str("<sip:40@pbx.example.test>"));
    {
        caller view(missed, 0);
        caller_wakeup(view, str("40"), str("41"), 60);
    }
    const std::vector<int> rung = legs_of(missed);
    ASSERT_EQ(rung.size(), 1u);
    legs.set(rung[0], legs_col::ext, str(carl, 1), true);
    respond(rung[0], 486);
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0], "url http://hotel.test/missed");
    EXPECT_EQ(handed[1].rfind("mail desk@hotel.test | Wakeup service: ", 0), 0u) << handed[1];
    EXPECT_NE(handed[1].find("did not answer the wakeup call. | Reason error\n. Please send someone"),
              std::string::npos)
        << handed[1];

    // A guest who lets it ring until the ringing limit is reported the same
    // way; a guest who picked up and let the answer timer run out is not.
    handed.clear();
    const int slept = caller_create(carl, str("<sip:41@pbx.example.test>"), str("<sip:40@pbx.example.test>"));
    {
        caller view(slept, 0);
        caller_wakeup(view, str("40"), str("41"), 60);
    }
    for (int leg : legs_of(slept)) legs.set(leg, legs_col::ext, str(carl, 1), true);
    caller_timeout(slept, 0, str(caller_ringing_timer), str());
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[0], "url http://hotel.test/missed");
    EXPECT_NE(handed[1].find("| Reason timeout\n."), std::string::npos) << handed[1];
    handed.clear();
    std::string again;
    const int woke = answered_call("wakeup", again);
    caller_timeout(woke, 0, str("wakeup"), str());
    EXPECT_TRUE(handed.empty());
}

TEST_F(caller_kinds, a_failed_trunk_leg_fails_over_to_the_next_entry)
{
    call_object_hooks.place_call = [](int& leg, int call, int from_leg, int, const str& destination, int floor,
                                      bool cell) REQUIRES(ctrl_run_mutex) {
        placed.push_back(text_of(destination) + " " + std::to_string(floor) + (cell ? " cell" : ""));
        leg = legs.add(false);
        legs.set(leg, legs_col::ref, str(call, 1), false);
        legs.set(leg, legs_col::trunk, str("3"), false);
        legs.set(leg, legs_col::number, destination, false);
        legs.set(leg, legs_col::prio, str(placed.size() == 1 ? "50" : "40"), false);
        legs.set(leg, legs_col::cid, str("trunk-leg-") + str(int(placed.size()), 1), true);
        (void)from_leg;
        return 0;
    };
    call_object_hooks.trunk_failover = [](int trunk, int code, const str&) { return trunk == 3 && code == 503; };
    system_log_capture log({log_category::APP});
    const int call = caller_create(carl, str("<sip:41@pbx.example.test>"), str("<sip:5551234@pbx.example.test>"));
    {
        caller view(call, 0);
        caller_callback(view, str("5551234"), str("data"), carl, 20);
    }
    std::vector<int> rung = legs_of(call);
    ASSERT_EQ(rung.size(), 1u);
    respond(rung[0], 503);
    EXPECT_EQ(placed, (std::vector<std::string>{"5551234 -2147483648", "5551234 50"}));
    EXPECT_FALSE(log.has("Caller: Called party rejected or did not press any DTMF after connecting"));
    // A failure the trunk does not fail over on ends the call.
    rung = legs_of(call);
    respond(rung.back(), 404);
    EXPECT_EQ(placed.size(), 2u);
    EXPECT_TRUE(log.has("Caller: Called party rejected or did not press any DTMF after connecting"));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
