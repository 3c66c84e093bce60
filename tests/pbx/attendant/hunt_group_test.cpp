// Hunt calls move through their stages: members join and leave by the stage
// lists, the "next_hunt" timer moves the call on, stages that ring nobody
// are skipped and the last stage routes on or ends the call.
#include "pbx/attendant/hunt_group.h"
#include "pbx/attendant/hunt_members.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pbx/calls/call_events.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/calls/prompt_index.h"
#include "runtime/settings/setting_list.h"
#include "tests/pbx/attendant/attendant_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class hunt_calls : public attendant_calls {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        attendant_calls::SetUp();
        dora = make_extension(domain, {"42"});
        eric = make_extension(domain, {"43"});
        group = make_account(domain, {"60"}, "hunts");
        users.set(group, users_col::id, str(hunts.add(false), 1), true);
        cobjs.set(call, cobjs_col::type, str("hunt"), false);
        cobjs.set(call, cobjs_col::iu, str(group, 1), false);
        cobjs.set(call, cobjs_col::to, str("<sip:60@pbx.example.test>"), false);
        registration(carl, "reg-41");
        registration(dora, "reg-42");
        registration(eric, "reg-43");
        register_hunt_call_type();
        take_commands();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        hunts.clear();
        mohs.clear();
        attendant_calls::TearDown();
    }
    // Starts a click-to-hunt call of the group to the target and makes it the
    // call the test follows; it has no caller leg.
    void start_click_to_hunt(const char* target) REQUIRES(ctrl_run_mutex)
    {
        const std::set<int> before = cobjs.select();
        click_to_hunt(group, str(target));
        int clicked = 0;
        for (int row : cobjs.select())
            if (before.count(row) == 0) clicked = row;
        ASSERT_NE(clicked, 0);
        call = clicked;
        caller_leg = 0;
    }
    int registration(int account, const char* call_id) REQUIRES(ctrl_run_mutex)
    {
        const int row = attendant_calls::registration(account, call_id);
        registrations.set(row, registrations_col::contact, str("<sip:") + str(call_id) + "@127.0.0.1:5070>", false);
        return row;
    }
    void group_column(hunts_col column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        hunts.set(users.get(group, users_col::id).to_int(), column, str(value), false);
    }
    // The ringing or talking legs of members, by the stage entry they ring.
    std::vector<std::string> live_parties() REQUIRES(ctrl_run_mutex)
    {
        std::vector<std::string> parties;
        for (int leg : rung_legs())
            if (legs.get(leg, legs_col::state) != "terminated") parties.push_back(text_of(legs.get(leg, legs_col::party)));
        return parties;
    }
    int leg_of(const char* party) REQUIRES(ctrl_run_mutex)
    {
        for (int leg : rung_legs())
            if (legs.get(leg, legs_col::party) == party) return leg;
        return 0;
    }
    void next_stage() REQUIRES(ctrl_run_mutex)
    {
        hunt view(call, 0);
        hunt_next_stage(view);
    }
    void timer(const char* name) REQUIRES(ctrl_run_mutex)
    {
        hunt view(call, 0);
        hunt_timeout(view, str(name));
    }

    // Stage 1 rings 41 and 42 for 5 s, stage 2 rings 43.
    void start_two_stages() REQUIRES(ctrl_run_mutex)
    {
        group_column(hunts_col::st1_ext, "41 42");
        group_column(hunts_col::st2_ext, "43");
        group_column(hunts_col::st1_dur, "5");
        cobjs.set(call, cobjs_col::is, str("stage0"), false);
        next_stage();
        for (int leg : rung_legs()) name_leg(leg);
        take_commands();
    }
    // A leg on a cell phone of carl's, rung through a trunk, waiting for
    // the member to confirm with a key.
    int cell_leg(const char* key) REQUIRES(ctrl_run_mutex)
    {
        extension_column(carl, extensions_col::cell_conn, "true");
        const int leg = make_leg(call, key, "alerting", carl);
        legs.set(leg, legs_col::trunk, str("7"), false);
        legs.set(leg, legs_col::party, str("41"), false);
        legs.set(leg, legs_col::cell_leg, str("alerting"), false);
        return leg;
    }
    void member_key(int leg, const char* key) REQUIRES(ctrl_run_mutex)
    {
        call_type_hooks(str("hunt"))->leg_dtmf(call, legs.get(leg, legs_col::id), str(key));
    }

    int dora = 0;
    int eric = 0;
    int group = 0;
};

// The StateCode each member leg's dialog was ended with, by stage entry.
TEST_F(hunt_calls, stages_ring_on_members_both_lists_name_and_end_the_others)
{
    for (const bool miss : {false, true}) {
        SCOPED_TRACE(miss ? "st2_miss" : "no st2_miss");
        for (int leg : rung_legs()) legs.remove(leg);
        clear_cobj_callbacks();
        group_column(hunts_col::st1_ext, "41  42 41");
        group_column(hunts_col::st2_ext, "42 43");
        group_column(hunts_col::st1_dur, "5");
        group_column(hunts_col::st2_dur, "");
        group_column(hunts_col::st2_miss, miss ? "true" : "");
        cobjs.set(call, cobjs_col::is, str("stage0"), false);
        next_stage();
        EXPECT_EQ(live_parties(), (std::vector<std::string>{"41", "42"}));
        EXPECT_EQ(state(), "stage1");
        EXPECT_EQ(cobj_callback_count(), 1);
        const int stage_one_42 = leg_of("42");
        name_leg(leg_of("41"));
        take_commands();

        timer("next_hunt");
        EXPECT_EQ(state(), "stage2");
        // 42 rings on in the same leg, 43 joins, 41 is cancelled.
        EXPECT_EQ(live_parties(), (std::vector<std::string>{"42", "43"}));
        EXPECT_EQ(leg_of("42"), stage_one_42);
        int ended_with = 0;
        for (const std::string& body : commands_named(take_commands(), "<sns:SetDialogState>"))
            if (element_of(body, "CallID") == text_of(legs.get(leg_of("41"), legs_col::id)))
                ended_with = std::stoi(element_of(body, "StateCode"));
        EXPECT_EQ(ended_with, miss ? 487 : 1487);
        // An empty duration arms no timer: the stage rings until its members end.
        EXPECT_EQ(cobj_callback_count(), 0);
    }
}

// A member who calls the group is not rung by his own call; the others
// are, and a stage of him alone is passed at once.
TEST_F(hunt_calls, the_calling_member_is_not_rung)
{
    registration(anna, "reg-40");
    group_column(hunts_col::st1_ext, "40");
    group_column(hunts_col::st2_ext, "40 41");
    group_column(hunts_col::st1_dur, "5");
    cobjs.set(call, cobjs_col::is, str("stage0"), false);
    next_stage();
    EXPECT_EQ(state(), "stage2");
    EXPECT_EQ(live_parties(), (std::vector<std::string>{"41"}));
}

TEST_F(hunt_calls, durations_arm_the_stage_timer)
{
    const std::pair<const char*, int> cases[] = {{"5", 1}, {"abc", 1}, {"0", 1}, {"", 0}};
    for (const auto& [duration, timers] : cases) {
        SCOPED_TRACE(duration);
        clear_cobj_callbacks();
        group_column(hunts_col::st1_ext, "41");
        group_column(hunts_col::st1_dur, duration);
        cobjs.set(call, cobjs_col::is, str("stage0"), false);
        next_stage();
        EXPECT_EQ(state(), "stage1");
        EXPECT_EQ(cobj_callback_count(), timers);
    }
}

TEST_F(hunt_calls, stages_without_anyone_to_ring_are_skipped_at_once)
{
    // 41 is on do-not-disturb and 50 is no extension: nobody rings in
    // stage 1, so stage 2 starts in the same event.
    extension_column(carl, extensions_col::dnd, "true");
    make_account(domain, {"50"}, "attendants");
    group_column(hunts_col::st1_ext, "41 50");
    group_column(hunts_col::st2_ext, "42");
    group_column(hunts_col::st1_dur, "5");
    group_column(hunts_col::st2_dur, "7");
    cobjs.set(call, cobjs_col::is, str("stage0"), false);
    next_stage();
    EXPECT_EQ(state(), "stage2");
    EXPECT_EQ(live_parties(), (std::vector<std::string>{"42"}));
    EXPECT_EQ(cobj_callback_count(), 1);
}

TEST_F(hunt_calls, the_last_stage_without_destination_ends_the_call_busy)
{
    struct last_case {
        const char* st4_ext;
        const char* target;  // a click-to-hunt call has one
    };
    const last_case cases[] = {{"", ""}, {"41", "200"}};
    for (const last_case& c : cases) {
        SCOPED_TRACE(std::string(c.st4_ext) + "/" + c.target);
        call = make_call("hunt");
        caller_leg = make_leg(call, "caller", "ringback", anna, true);
        cobjs.set(call, cobjs_col::iu, str(group, 1), false);
        cobjs.set(call, cobjs_col::i2, str(c.target), false);
        group_column(hunts_col::st4_ext, c.st4_ext);
        cobjs.set(call, cobjs_col::is, str("stage0"), false);
        take_commands();
        next_stage();
        EXPECT_EQ(caller_final_code(), 486);
        EXPECT_EQ(text_of(legs.get(caller_leg, legs_col::state)), "terminated");
    }
}

TEST_F(hunt_calls, the_last_stage_routes_to_its_destination)
{
    group_column(hunts_col::st4_ext, "41 42");
    cobjs.set(call, cobjs_col::is, str("stage2"), false);
    take_commands();
    next_stage();
    // Only the first field counts: the call now belongs to the attendant,
    // which rings 41 and nobody else.
    EXPECT_EQ(call_column(cobjs_col::type), "attendant");
    std::vector<std::string> rung;
    for (const std::string& body : commands_named(take_commands(), "<sns:StartDialog>"))
        rung.push_back(element_of(body, "Username"));
    EXPECT_EQ(rung, (std::vector<std::string>{"41"}));
}

TEST_F(hunt_calls, timers_loops_and_unknown_states)
{
    group_column(hunts_col::st1_ext, "41");
    group_column(hunts_col::st2_ext, "42");
    // A timer after a member answered changes nothing.
    cobjs.set(call, cobjs_col::is, str("connected"), false);
    timer("next_hunt");
    EXPECT_EQ(state(), "connected");
    EXPECT_TRUE(rung_legs().empty());
    // Other timer names do nothing either.
    cobjs.set(call, cobjs_col::is, str("stage0"), false);
    timer("wait");
    EXPECT_EQ(state(), "stage0");
    EXPECT_TRUE(rung_legs().empty());
    // Too many redirections: the call ends and the state stays.
    cobjs.set(call, cobjs_col::loop, str(registry_value(setting::max_loop).to_int() + 1, 1), false);
    take_commands();
    next_stage();
    EXPECT_EQ(state(), "stage0");
    EXPECT_EQ(caller_final_code(), 482);
    EXPECT_TRUE(rung_legs().empty());
}

TEST_F(hunt_calls, the_start_sends_anonymous_black_listed_and_night_calls_their_own_way)
{
    static std::vector<std::string> mailed;
    attendant_hooks.send_domain_blacklist_email = [](int, const str& number, int) {
        mailed.push_back(text_of(number));
    };
    const int book = adrbook.add(false);
    adrbook.set(book, adrbook_col::domain, str(domain, 1), false);
    adrbook.set(book, adrbook_col::type, str("black"), false);
    group_column(hunts_col::st1_ext, "41");
    group_column(hunts_col::st1_dur, "5");

    struct start_case {
        const char* from;
        const char* anonymous_dest;
        const char* black_number;
        const char* flag;
        const char* night;
        std::vector<std::string> rung;  // usernames of the StartDialogs
        int caller_code;                // final code to the caller, 0: none
        const char* mailed;
    };
    const char* known = "\"Anna\" <sip:40@pbx.example.test>";
    const char* hidden = "\"Anonymous\" <sip:anonymous@anonymous.invalid>";
    const start_case cases[] = {
        {known, "", "", "", "", {"41"}, 0, ""},
        {hidden, "42", "", "", "", {"42"}, 0, ""},
        // Without an anonymous destination the rule is off.
        {hidden, "", "", "", "", {"41"}, 0, ""},
        {known, "42", "", "", "", {"41"}, 0, ""},
        {known, "", "40", "#t", "43", {}, 486, "40"},
        {known, "", "", "#T", "43", {"43"}, 0, ""},
        {known, "", "", "#t", "", {"41"}, 0, ""},
    };
    for (const start_case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " anonymous:" + c.anonymous_dest + " black:" + c.black_number +
                     " night:" + c.flag + "/" + c.night);
        mailed.clear();
        call = make_call("hunt");
        caller_leg = make_leg(call, "caller", "ringback", anna, true);
        cobjs.set(call, cobjs_col::iu, str(group, 1), false);
        cobjs.set(call, cobjs_col::from, str(c.from), false);
        cobjs.set(call, cobjs_col::to, str("<sip:60@pbx.example.test>"), false);
        group_column(hunts_col::hunt_anonymous_dest, c.anonymous_dest);
        group_column(hunts_col::flag, c.flag);
        group_column(hunts_col::night, c.night);
        adrbook.set(book, adrbook_col::number, str(c.black_number), false);
        take_commands();
        {
            hunt view(call, 0);
            hunt_start(view, str());
        }
        const std::vector<std::string> sent = take_commands();
        std::vector<std::string> rung;
        for (const std::string& body : commands_named(sent, "<sns:StartDialog>"))
            rung.push_back(element_of(body, "Username"));
        EXPECT_EQ(rung, c.rung);
        int final_code = 0;
        for (const std::string& body : commands_named(sent, "<sns:SetDialogState>"))
            if (element_of(body, "CallID") == "caller" && std::stoi(element_of(body, "StateCode")) >= 300) {
                final_code = std::stoi(element_of(body, "StateCode"));
                EXPECT_EQ(element_of(body, "StateReason"), "Black listed Number");
            }
        EXPECT_EQ(final_code, c.caller_code);
        EXPECT_EQ(mailed, c.mailed[0] ? std::vector<std::string>{c.mailed} : std::vector<std::string>{});
        // A call the group rings itself stays a hunt call in stage 1, the
        // caller hearing the noise prompt until a member rings.
        if (call_column(cobjs_col::type) == "hunt" && c.caller_code == 0) {
            EXPECT_EQ(state(), "stage1");
            // "$m" names the music folder.
            EXPECT_EQ(last_played(sent, "caller").prompts, "audio_moh/noise.wav");
            EXPECT_TRUE(last_played(sent, "caller").loop);
        }
    }
}

TEST_F(hunt_calls, the_first_member_to_answer_is_connected_and_late_answers_are_refused)
{
    start_two_stages();
    const int carl_leg = leg_of("41");
    const int dora_leg = leg_of("42");
    respond(carl_leg, 180);
    EXPECT_EQ(call_column(cobjs_col::state), "alerting");
    // While a member rings, the caller hears the group's ring-back.
    const played ringing = last_played(take_commands(), "caller");
    EXPECT_EQ(ringing.prompts, "audio_en/ringback.wav");
    EXPECT_TRUE(ringing.loop);
    respond(dora_leg, 200);
    EXPECT_EQ(state(), "connected");
    EXPECT_EQ(call_column(cobjs_col::ia), std::to_string(dora));
    EXPECT_EQ(cobj_callback_count(), 0);
    EXPECT_EQ(leg_state(carl_leg), "terminated");
    EXPECT_EQ(live_parties(), (std::vector<std::string>{"42"}));
    // The stage timer and a second answer come too late.
    timer("next_hunt");
    EXPECT_EQ(state(), "connected");
    dialog_response_input late;
    late.call_id = legs.get(carl_leg, legs_col::id);
    late.code = 200;
    hunt view(call, 0);
    EXPECT_FALSE(hunt_answered(view, late, false));
}

TEST_F(hunt_calls, the_stage_moves_on_when_its_last_member_leg_fails)
{
    start_two_stages();
    const int carl_leg = leg_of("41");
    const int dora_leg = leg_of("42");
    respond(carl_leg, 486);
    // 42 still rings: no stage change.
    EXPECT_EQ(state(), "stage1");
    // 41's row may still be there, ended: it does not count.
    if (legs.exists(carl_leg)) {
        EXPECT_EQ(leg_state(carl_leg), "terminated");
    }
    respond(dora_leg, 480);
    EXPECT_EQ(state(), "stage2");
    EXPECT_EQ(live_parties(), (std::vector<std::string>{"43"}));
}

TEST_F(hunt_calls, a_cell_member_confirms_with_one_and_other_keys_decline)
{
    for (const char* key : {"1", "5"}) {
        SCOPED_TRACE(key);
        call = make_call("hunt");
        caller_leg = make_leg(call, "caller", "ringback", anna, true);
        cobjs.set(call, cobjs_col::iu, str(group, 1), false);
        start_two_stages();
        const std::string cell_key = std::string("cell-") + key;
        const int cell = cell_leg(cell_key.c_str());
        respond(cell, 200);
        // The member hears the question, the caller keeps ringing and the
        // stage timer keeps running.
        const played asked = last_played(take_commands(), cell_key.c_str());
        EXPECT_NE(asked.prompts.find("aa_connect_call.wav"), std::string::npos);
        EXPECT_EQ(state(), "stage1");
        EXPECT_EQ(cobj_callback_count(), 1);
        // End of playback repeats the question.
        call_type_hooks(str("hunt"))->leg_eof(call, cell, str(cell_key.c_str()));
        EXPECT_NE(last_played(take_commands(), cell_key.c_str()).prompts.find("aa_connect_call.wav"), std::string::npos);

        member_key(cell, "12");  // more than one key: ignored
        EXPECT_EQ(text_of(legs.get(cell, legs_col::cell_leg)), "alerting");
        member_key(cell, key);
        if (std::string(key) == "1") {
            EXPECT_EQ(state(), "connected");
            EXPECT_EQ(text_of(legs.get(cell, legs_col::cell_leg)), "confirmed");
            EXPECT_EQ(live_parties(), (std::vector<std::string>{"41"}));
            member_key(cell, "1");
            EXPECT_EQ(state(), "connected");
        } else {
            // Declined: the desk phones ring on in stage 1.
            EXPECT_EQ(state(), "stage1");
            EXPECT_EQ(leg_state(cell), "terminated");
            EXPECT_EQ(live_parties(), (std::vector<std::string>{"41", "42"}));
        }
    }
}

TEST_F(hunt_calls, hold_music_and_hang_ups)
{
    const int other_domain = make_domain("other.example.test");
    const int own = mohs.add(false);
    mohs.set(own, mohs_col::domain, str(domain, 1), false);
    mohs.set(own, mohs_col::type, str("rtp"), false);
    mohs.set(own, mohs_col::file, str("239.1.1.1:5000"), false);
    const int foreign = mohs.add(false);
    mohs.set(foreign, mohs_col::domain, str(other_domain, 1), false);
    mohs.set(foreign, mohs_col::type, str("file"), false);
    mohs.set(foreign, mohs_col::file, str("secret.wav"), false);
    const std::pair<int, std::string> cases[] = {
        {own, "rtp:239.1.1.1:5000"},
        {foreign, text_of(get_domain_moh(domain))},
        {0, text_of(get_domain_moh(domain))},
    };
    for (const auto& [row, source] : cases) {
        group_column(hunts_col::moh, row == 0 ? "" : std::to_string(row).c_str());
        EXPECT_EQ(text_of(call_type_hooks(str("hunt"))->moh_source(call, 0, domain)), source) << row;
    }

    start_two_stages();
    // Before an answer hold gets no music, and a member hanging up ends
    // nothing else.
    EXPECT_FALSE(call_type_hooks(str("hunt"))->hold(call, true));
    call_type_hooks(str("hunt"))->hangup(call, leg_of("41"), caller_leg);
    EXPECT_EQ(caller_final_code(), 0);
    respond(leg_of("42"), 200);
    EXPECT_TRUE(call_type_hooks(str("hunt"))->hold(call, false));
    take_commands();
    call_type_hooks(str("hunt"))->hangup(call, leg_of("42"), caller_leg);
    EXPECT_EQ(caller_final_code(), 486);
}

TEST_F(hunt_calls, click_to_hunt_connects_the_answering_member_to_the_target)
{
    group_column(hunts_col::st1_ext, "41 42");
    group_column(hunts_col::st1_dur, "5");
    group_column(hunts_col::st4_ext, "42");
    ASSERT_NO_FATAL_FAILURE(start_click_to_hunt("43"));
    EXPECT_EQ(call_column(cobjs_col::type), "hunt");
    EXPECT_EQ(state(), "stage1");
    EXPECT_EQ(text_of(from_to_spec(cobjs.get(call, cobjs_col::from)).addr_spec().get_user()), "43");
    EXPECT_EQ(text_of(from_to_spec(cobjs.get(call, cobjs_col::to)).addr_spec().get_user()), "60");
    EXPECT_EQ(live_parties(), (std::vector<std::string>{"41", "42"}));
    for (int leg : rung_legs()) name_leg(leg);
    take_commands();

    const int answering = leg_of("41");
    respond(answering, 200);
    // 41 now calls 43 through the group; 42 stops ringing.
    EXPECT_EQ(call_column(cobjs_col::type), "attendant");
    EXPECT_EQ(call_column(cobjs_col::leg), std::to_string(answering));
    std::vector<std::string> rung;
    for (const std::string& body : commands_named(take_commands(), "<sns:StartDialog>"))
        rung.push_back(element_of(body, "Username"));
    EXPECT_EQ(rung, (std::vector<std::string>{"43"}));
}

// A last stage that rang nobody still armed its own timer; once the stages
// ran out, a timer left behind would run the last stage again while the
// call's legs are being ended: a second missed-call notice and hang-up.
TEST_F(hunt_calls, the_last_stage_leaves_no_stage_timer_behind)
{
    static int missed_notices;
    attendant_hooks.send_missed_call_email = [](int, int) { missed_notices++; };
    struct last_case {
        const char* st4_ext;
        bool click;
    };
    for (const last_case& c : {last_case{"", false}, last_case{"42", true}}) {
        SCOPED_TRACE(c.click ? "click to hunt" : "caller, no destination");
        missed_notices = 0;
        clear_cobj_callbacks();
        group_column(hunts_col::st1_ext, "41");
        group_column(hunts_col::st1_dur, "5");
        group_column(hunts_col::st3_dur, "5");
        group_column(hunts_col::st4_ext, c.st4_ext);
        if (c.click) {
            ASSERT_NO_FATAL_FAILURE(start_click_to_hunt("43"));
        } else {
            cobjs.set(call, cobjs_col::is, str("stage0"), false);
            next_stage();
        }
        const int member = leg_of("41");
        name_leg(member);
        take_commands();
        respond(member, 486);
        EXPECT_EQ(missed_notices, 1);
        ASSERT_TRUE(cobjs.exists(call));
        EXPECT_EQ(cobj_pending_callbacks(call, str("next_hunt")), 0);
    }
    attendant_hooks.send_missed_call_email = nullptr;
}

TEST_F(hunt_calls, click_to_hunt_nobody_answers_ends_without_the_last_destination)
{
    group_column(hunts_col::st1_ext, "41");
    group_column(hunts_col::st1_dur, "5");
    group_column(hunts_col::st4_ext, "42");
    ASSERT_NO_FATAL_FAILURE(start_click_to_hunt("43"));
    const int member = leg_of("41");
    name_leg(member);
    take_commands();
    // Without a caller leg the failure of the last member still moves on.
    respond(member, 486);
    const std::vector<std::string> sent = take_commands();
    EXPECT_TRUE(commands_named(sent, "<sns:StartDialog>").empty());
    // The row stays, its stages run out, only while the failed leg's end is
    // not yet reported; the engine's report removes the leg, and with it
    // the call.
    ASSERT_TRUE(cobjs.exists(call));
    EXPECT_EQ(state(), "stage3");
    EXPECT_TRUE(live_parties().empty());
    EXPECT_EQ(cobj_pending_callbacks(call, str("next_hunt")), 0);
    dialog_hangup_input ended;
    ended.call_id = legs.get(member, legs_col::id);
    ended.reason = str("bye");
    on_dialog_hangup(&ended);
    EXPECT_FALSE(cobjs.exists(call));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
