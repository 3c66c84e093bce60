// The star-code call: the call-management menu, its outside line that asks
// for the caller's PIN, its repetition for twenty seconds, menu and player
// keys handed to their units and the player moving on at each end, the question
// before a queue's outbound list, joining another extension's call by the
// barge, teach and listen codes, the refusal of codes it does not carry out;
// prompt lists played one file at a time, waiting states replayed for twenty
// seconds, chained states, the target entry's limit, the hang-up of held
// calls with the call, hold, and the mailbox taking over.
#include "pbx/conference/starcode/star_code_dialog.h"

#include <gtest/gtest.h>

#include "db/schema.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/clock/timestamp.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/pbx/conference/starcode/star_code_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class star_code_dialog : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        routing_hooks = routing_duties{};
        domains.set(domain, domains_col::code_cm, str("*54"), false);
        set_extension_value(anna, extensions_col::mb_pin, str("2580"));
        call = make_call("starcode");
        cobjs.set(call, cobjs_col::iu, str(anna, 1), false);
        caller = make_leg(call, "k1", "ringback", anna, true);
        clear_srv_queue();
    }
    // The files the call plays until its list is through ("space50" ends
    // every menu list), each end of file reported back; a bounded number.
    std::string play_through() REQUIRES(ctrl_run_mutex)
    {
        std::string heard;
        for (int i = 0; i < 20; i++) {
            const auto states = commands_named(take_commands(), "<sns:SetDialogState>");
            if (states.empty()) break;
            const std::string file = element_of(states.back(), "PlayFile");
            heard += (heard.empty() ? "" : " ") + file;
            if (file == "space50") break;
            starcode_eof(call);
        }
        return heard;
    }
    int call = 0;
    int caller = 0;
};

TEST_F(star_code_dialog, menu_key_1_opens_an_outside_line_that_asks_for_the_pin)
{
    starcode_start(call, str("*54"), false);
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::state)), "connected");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::is)), "cm");
    // The menu plays file by file, from the gong to what key 1 does.
    const std::string menu = play_through();
    EXPECT_EQ(menu.rfind("audio_moh/bi_gong1.wav space10 ", 0), 0u) << menu;
    EXPECT_NE(menu.find("audio_en/aa_outbound.wav audio_en/bi_press_1.wav"), std::string::npos) << menu;
    starcode_dtmf(call, caller, str("2"));
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::type)), "starcode");
    starcode_dtmf(call, caller, str("1"));
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::type)), "extcall");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::is)), "enter_pin");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::disa)), "true");
    EXPECT_EQ(text_of(legs.get(caller, legs_col::ext)), std::to_string(anna));
    // The domain may hide the caller behind the line.
    const int second = make_call("starcode");
    cobjs.set(second, cobjs_col::iu, str(anna, 1), false);
    const int second_leg = make_leg(second, "k2", "ringback", anna, true);
    domains.set(domain, domains_col::disa_cid, str("false"), false);
    starcode_start(second, str("*54"), false);
    starcode_dtmf(second, second_leg, str("1"));
    EXPECT_EQ(text_of(cobjs.get(second, cobjs_col::disa)), "false");
    EXPECT_EQ(text_of(legs.get(second_leg, legs_col::ext)), "");
}

// The menu is a waiting state: its whole list is replayed while it is at
// most twenty whole seconds old, then the call ends.
TEST_F(star_code_dialog, menu_repeats_for_twenty_seconds_then_ends)
{
    starcode_start(call, str("*54"), false);
    const std::string menu = play_through();
    test_wall_time().add_ms(20000);
    starcode_eof(call);
    EXPECT_EQ(play_through(), menu);
    EXPECT_NE(leg_state(caller), "terminated");
    test_wall_time().add_ms(1000);
    starcode_eof(call);
    EXPECT_EQ(leg_state(caller), "terminated");
}

TEST_F(star_code_dialog, the_outbound_list_code_asks_for_1_and_then_hands_the_call_to_the_queue)
{
    domains.set(domain, domains_col::code_ob, str("*55"), false);
    const int queue = make_account(domain, {"500"}, "acds");
    const int row = acds.add(false);
    users.set(queue, users_col::id, str(row, 1), false);
    starcode_start(call, str("*55500"), false);
    const auto question = commands_named(take_commands(), "<sns:SetDialogState>");
    ASSERT_FALSE(question.empty());
    EXPECT_NE(element_of(question.back(), "PlayFile").find("aa_start_callback_list.wav"), std::string::npos);
    starcode_dtmf(call, caller, str("2"));
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::type)), "starcode");
    // 40 is no agent of the queue: the run starts and tells it so.
    starcode_dtmf(call, caller, str("1"));
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::type)), "acd");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::iu)), std::to_string(queue));
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::is)), "rejecting");
    acds.clear();
}

// A code is answered, its confirmation (or "not available") played, and
// the call ends once it has been heard.
TEST_F(star_code_dialog, a_code_is_answered_confirmed_and_ended)
{
    // With the new domain's own codes: *78 is do-not-disturb on, *59 no code.
    const struct {
        const char* dialled;
        const char* prompt;
        const char* dnd;
    } cases[] = {
        {"*78", "code_dnde.wav", "true"},
        {"*59", "code_unavailable.wav", "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialled);
        const int each = make_call("starcode");
        cobjs.set(each, cobjs_col::iu, str(anna, 1), false);
        const int leg = make_leg(each, c.dialled, "ringback", anna, true);
        starcode_start(each, str(c.dialled), false);
        const auto states = commands_named(take_commands(), "<sns:SetDialogState>");
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(element_of(states.back(), "StateCode"), "200");
        EXPECT_NE(element_of(states.back(), "PlayFile").find(c.prompt), std::string::npos);
        EXPECT_EQ(text_of(get_extension_value(anna, extensions_col::dnd)), c.dnd);
        EXPECT_NE(leg_state(leg), "terminated");
        starcode_eof(each);
        EXPECT_EQ(leg_state(leg), "terminated");
    }
}

// 40 dials a barge, teach or listen code with 41: the join is made only
// with 41 in 40's list of that code and 41 in a connected call; every
// refusal is logged, changes no leg and ends the star-code call once its
// "not available" has been heard.
TEST_F(star_code_dialog, intercept_codes_join_a_connected_call_of_a_permitted_extension)
{
    domains.set(domain, domains_col::code_barge, str("*81"), false);
    domains.set(domain, domains_col::code_teach, str("*82"), false);
    domains.set(domain, domains_col::code_listen, str("*83"), false);
    const struct {
        const char* dialled;
        const char* permission;  // 40's column and its list
        const char* list;
        const char* target_state;
        const char* logged;  // empty: joined
        const char* tap;
    } cases[] = {
        {"*8141", "barge", "41", "connected", "", "barge"},
        {"*8241", "teach", "4*", "connected", "", "teach"},
        {"*8341", "listen", "*", "connected", "", "listen"},
        {"*8141", "barge", "", "connected", "Call barge in to 41 failed, permission denied", ""},
        {"*8341", "listen", "42", "connected", "Listen to 41 failed, permission denied", ""},
        {"*8149", "barge", "*", "connected", "Call barge in to 49 failed, user not found", ""},
        {"*8241", "teach", "41", "ringing", "Teach: No call found", ""},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(std::string(each.dialled) + " " + each.permission + "=" + each.list + " " + each.target_state);
        cobjs.clear();
        legs.clear();
        for (const extensions_col column : {extensions_col::barge, extensions_col::teach, extensions_col::listen})
            set_extension_value(anna, column, str());
        set_extension_value(anna, str(each.permission), str(each.list));
        const int talk = make_call("attendant");
        const int far = make_leg(talk, "far", each.target_state);
        const int target = make_leg(talk, "near", each.target_state, carl);
        const int own_call = make_call("starcode");
        cobjs.set(own_call, cobjs_col::iu, str(anna, 1), false);
        const int own = make_leg(own_call, "own", "ringback", anna, true);
        take_commands();
        system_log_capture log({log_category::APP});
        starcode_start(own_call, str(each.dialled), false);
        EXPECT_EQ(text_of(legs.get(own, legs_col::tap)), each.tap);
        if (*each.logged == 0) {
            EXPECT_EQ(text_of(cobjs.get(own_call, cobjs_col::is)), "tap");
            EXPECT_NE(leg_state(own), "terminated");
            EXPECT_EQ(leg_state(target), "connected");
            EXPECT_EQ(leg_state(far), "connected");
        } else {
            EXPECT_EQ(log.level_of(each.logged), 5);
            EXPECT_EQ(text_of(cobjs.get(own_call, cobjs_col::is)), "unavail");
            starcode_eof(own_call);
            EXPECT_EQ(leg_state(own), "terminated");
            EXPECT_EQ(leg_state(target), each.target_state);
            EXPECT_TRUE(commands_named(take_commands(), "<sns:ChangeRTPDest>").empty());
        }
    }
}

class star_code_call : public star_code_fixture {};

bool has(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// A waiting state's prompt ends: replayed while at most twenty whole
// seconds old, then the call ends; the replay keeps the entry time, so
// replays cannot keep the state alive.
TEST_F(star_code_call, a_waiting_state_is_replayed_for_twenty_seconds_then_ended)
{
    enter("wkw");
    const std::string entered = column(cobjs_col::i4);
    test_wall_time().add_ms(20999);
    starcode_eof(call);
    const auto replay = played();
    ASSERT_EQ(replay.size(), 1u);
    EXPECT_TRUE(has(replay[0], "wk_welcome.wav"));
    EXPECT_EQ(column(cobjs_col::i4), entered);
    EXPECT_EQ(state(), "wkw");
    // The rest of the list plays file by file.
    for (const char* file : {"wk_enter_time.wav", "wk_enter_cancel.wav", "bi_press_star.wav"}) {
        SCOPED_TRACE(file);
        starcode_eof(call);
        const auto next = played();
        ASSERT_EQ(next.size(), 1u);
        EXPECT_TRUE(has(next[0], file));
    }
    starcode_eof(call);
    played();
    EXPECT_NE(leg_state(caller), "terminated");
    test_wall_time().add_ms(1);
    starcode_eof(call);
    EXPECT_EQ(leg_state(caller), "terminated");
}

// A chained state enters its follow-up once its list has played; a final
// state ends the call.
TEST_F(star_code_call, chained_states_move_on_and_final_states_end)
{
    const struct {
        const char* from;
        const char* next;  // empty: the call ends
    } cases[] = {
        {"cfr6", "cfr2"}, {"wrongpin", "pin"}, {"cfae", "cfae1"}, {"cfne", "cfne1"},
        {"cfaa", "cfaa1"}, {"cfae2", ""},      {"not_exist", ""}, {"unavail", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        call = make_call("starcode");
        cobjs.set(call, cobjs_col::iu, str(anna, 1), false);
        caller = make_leg(call, c.from, "connected", anna, true);
        enter(c.from);
        starcode_eof(call);
        if (*c.next == 0) {
            EXPECT_EQ(leg_state(caller), "terminated");
            continue;
        }
        EXPECT_EQ(state(), c.next);
        EXPECT_NE(leg_state(caller), "terminated");
        EXPECT_EQ(played().size(), 1u);
    }
}

// The noise under a forward target loops without an end report, so only
// the entry limit ends a caller who types nothing; every other file plays
// once and reports its end.
TEST_F(star_code_call, a_forward_target_entry_loops_noise_and_ends_at_its_limit)
{
    domains.set(domain, domains_col::code_cfae, str("*21"), false);
    starcode_start(call, str("*21"), false);
    auto first = commands_named(take_commands(), "<sns:SetDialogState>");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(has(element_of(first[0], "PlayFile"), "code_cfae.wav"));
    EXPECT_EQ(element_of(first[0], "PlayLoop"), "false");
    EXPECT_EQ(element_of(first[0], "PlayAlert"), "true");
    for (int i = 0; i < 5; i++) starcode_eof(call);
    take_commands();
    EXPECT_EQ(state(), "cfae1");
    EXPECT_EQ(cobj_pending_callbacks(call, str("entry-limit")), 1);
    starcode_timeout(call, 0, str("entry-limit"), str());
    EXPECT_EQ(leg_state(caller), "terminated");

    // The first key of the target silences the instruction and starts the
    // limit too.
    call = make_call("starcode");
    cobjs.set(call, cobjs_col::iu, str(anna, 1), false);
    caller = make_leg(call, "k2", "connected", anna, true);
    starcode_start(call, str("*21"), false);
    take_commands();
    press("5");
    const auto silenced = commands_named(take_commands(), "<sns:SetDialogState>");
    ASSERT_EQ(silenced.size(), 1u);
    EXPECT_EQ(element_of(silenced[0], "PlayFile"), "");
    EXPECT_EQ(state(), "cfae1");
    EXPECT_EQ(cobj_pending_callbacks(call, str("entry-limit")), 1);
    press("55#");
    EXPECT_EQ(state(), "cfae2");
    EXPECT_EQ(cobj_pending_callbacks(call, str("entry-limit")), 0);
    // A limit that fires after the caller has moved on changes nothing.
    starcode_timeout(call, 0, str("entry-limit"), str());
    EXPECT_NE(leg_state(caller), "terminated");
}

TEST_F(star_code_call, the_noise_file_loops_without_end_report)
{
    enter("cfae");
    starcode_eof(call);  // the list is empty: chained to cfae1
    const auto noise = commands_named(take_commands(), "<sns:SetDialogState>");
    ASSERT_EQ(noise.size(), 1u);
    EXPECT_TRUE(has(element_of(noise[0], "PlayFile"), "noise.wav"));
    EXPECT_EQ(element_of(noise[0], "PlayLoop"), "true");
    EXPECT_EQ(element_of(noise[0], "PlayAlert"), "false");
}

// The primary leg hangs up: from a cell phone over a trunk the user's held
// calls go too, each logged; another leg's hang-up outside "connected"
// changes nothing.
TEST_F(star_code_call, a_hangup_ends_the_call_and_a_trunk_users_held_calls)
{
    legs.set(caller, legs_col::trunk, str("1"), false);
    const int held = make_call("orbit");
    cobjs.set(held, cobjs_col::ia, str(anna, 1), false);
    const int held_leg = make_leg(held, "h1", "onhold");
    const int other_held = make_call("orbit");
    cobjs.set(other_held, cobjs_col::ia, str(carl, 1), false);
    const int other_leg = make_leg(other_held, "h2", "onhold");
    const int second = make_leg(call, "k9", "connected");
    enter("wkw");
    starcode_hangup(call, second, caller);
    EXPECT_NE(leg_state(caller), "terminated");
    EXPECT_NE(leg_state(held_leg), "terminated");
    system_log_capture log({log_category::APP});
    starcode_hangup(call, caller, caller);
    EXPECT_EQ(leg_state(caller), "terminated");
    EXPECT_EQ(leg_state(second), "terminated");
    EXPECT_EQ(leg_state(held_leg), "terminated");
    EXPECT_EQ(leg_state(other_leg), "onhold");
    EXPECT_EQ(log.level_of(text_of(str::sprintf("starcode cobj %d: hangup cobj %d too", str::make_arg(call),
                                                str::make_arg(held)))),
              5);
    EXPECT_TRUE(starcode_hold(call, true));
    EXPECT_TRUE(starcode_hold(call, false));
}

// A call held by a user who is not on a trunk stays when the user ends the
// star-code call; a second leg's hang-up in "connected" ends the call.
TEST_F(star_code_call, held_calls_stay_for_a_user_on_their_own_phone)
{
    const int held = make_call("orbit");
    cobjs.set(held, cobjs_col::ia, str(anna, 1), false);
    const int held_leg = make_leg(held, "h1", "onhold");
    const int second = make_leg(call, "k9", "connected");
    enter("connected");
    starcode_hangup(call, second, caller);
    EXPECT_EQ(leg_state(caller), "terminated");
    EXPECT_EQ(leg_state(held_leg), "onhold");
}

// The code reading one message hands the call to the mailbox: its type
// changes and the star-code columns are not written back.
TEST_F(star_code_call, reading_a_message_hands_the_call_to_the_mailbox)
{
    starcode_start(call, str("*6047"), false);
    EXPECT_EQ(column(cobjs_col::type), "mailbox");
    EXPECT_NE(state(), "readvm");
}

// Keys in the call-management states go to the menu, which names the state
// to enter; the dialog enters it with its time and prompt. A key that names
// nothing leaves the state and plays nothing; one that hands the call on
// leaves it to the feature that took it.
TEST_F(star_code_call, menu_keys_reach_the_menu_which_names_the_next_state)
{
    set_extension_value(anna, extensions_col::callback, str("43 222"));
    enter("cm");
    const std::string entered = column(cobjs_col::i4);
    test_wall_time().add_ms(3000);
    press("9");
    EXPECT_EQ(state(), "cm");
    EXPECT_EQ(column(cobjs_col::i4), entered);
    EXPECT_TRUE(played().empty());
    press("5");
    EXPECT_EQ(state(), "cblist");
    EXPECT_NE(column(cobjs_col::i4), entered);
    EXPECT_EQ(played(), std::vector<std::string>{"audio_en/aa_call_next.wav"});
    // "2" moves the first entry to the end and says the list again.
    press("2");
    EXPECT_EQ(text_of(get_extension_value(anna, extensions_col::callback)), "222 43");
    EXPECT_EQ(state(), "cblist");
    EXPECT_EQ(played(), std::vector<std::string>{"audio_en/aa_call_next.wav"});
    // A number typed for a new call collects in the menu's own entry.
    press("1");
    EXPECT_EQ(state(), "cmd");
    press("43");
    EXPECT_EQ(state(), "cmd");
    EXPECT_EQ(column(cobjs_col::i1), "43");
    // "*" after a number drops it and goes back to the menu.
    press("*");
    EXPECT_EQ(state(), "cm");
    EXPECT_EQ(column(cobjs_col::i1), "");

    enter("cm");
    press("1");
    EXPECT_EQ(column(cobjs_col::type), "extcall");
    EXPECT_EQ(state(), "enter_pin");
}

// The recording player: its keys go to the player, which names the state;
// at the end of the intro the newest recording not heard plays, at the end
// of a recording it is marked heard and the next older one not heard
// follows, and at the end of the help the player moves on without marking.
TEST_F(star_code_call, the_player_takes_its_keys_and_moves_on_at_each_end)
{
    recs.clear();
    const auto recording = [&](bool heard) REQUIRES(ctrl_run_mutex) {
        const int row = recs.add(false);
        recs.set(row, recs_col::e, str(anna, 1), false);
        recs.set(row, recs_col::s, str(heard ? "r" : ""), false);
        recs.set(row, recs_col::f, str::sprintf("recordings/rec%d.wav", str::make_arg(row)), false);
        recs.set(row, recs_col::t, atimestamp(1699990000u).get_string(), false);
        return row;
    };
    const auto file = [](int row) { return "recordings/rec" + std::to_string(row) + ".wav"; };
    const auto mark = [](int row) REQUIRES(ctrl_run_mutex) { return text_of(recs.get(row, recs_col::s)); };
    const int older = recording(false);
    recording(true);
    const int newer = recording(false);

    enter("rec_play1");
    starcode_eof(call);
    EXPECT_EQ(state(), "rec_play2");
    EXPECT_EQ(column(cobjs_col::i2), std::to_string(newer));
    EXPECT_EQ(played(), std::vector<std::string>{file(newer)});
    // The rest of its list plays before the player moves on.
    starcode_eof(call);
    EXPECT_EQ(played(), std::vector<std::string>{"audio_moh/bi_gong1.wav"});
    EXPECT_EQ(mark(newer), "");
    starcode_eof(call);
    EXPECT_EQ(mark(newer), "r");
    EXPECT_EQ(state(), "rec_play2");
    EXPECT_EQ(column(cobjs_col::i2), std::to_string(older));
    EXPECT_EQ(played(), std::vector<std::string>{file(older)});

    // A key that names no state changes only what it is for.
    press("5");
    EXPECT_EQ(column(cobjs_col::i5), "true");
    EXPECT_EQ(state(), "rec_play2");
    EXPECT_TRUE(played().empty());
    press("0");
    EXPECT_EQ(state(), "rec_play3");
    EXPECT_EQ(played().size(), 1u);
    EXPECT_EQ(column(cobjs_col::i2), std::to_string(older));

    // The help's end: on to the next older one (none left), nothing marked.
    enter("rec_play3", "", std::to_string(older).c_str());
    starcode_eof(call);
    EXPECT_EQ(mark(older), "");
    EXPECT_EQ(state(), "rec_play2");
    EXPECT_EQ(column(cobjs_col::i2), "0");
    EXPECT_EQ(played(), std::vector<std::string>{"audio_en/mb_end_of_message.wav"});

    // "#" marks and moves on as the end of a recording does.
    enter("rec_play2", "", std::to_string(older).c_str());
    press("#");
    EXPECT_EQ(mark(older), "r");
    EXPECT_EQ(state(), "rec_play2");
    EXPECT_EQ(column(cobjs_col::i2), "0");
    recs.clear();
}

// The park code alone, for an extension that may park on any orbit, asks
// for the orbit.
TEST_F(star_code_call, the_park_code_alone_asks_for_the_orbit)
{
    domains.set(domain, domains_col::code_park, str("*85"), false);
    set_extension_value(anna, extensions_col::orbits, str("*"));
    starcode_start(call, str("*85"), false);
    EXPECT_EQ(state(), "pe");
    EXPECT_EQ(played(), std::vector<std::string>{"audio_en/aa_enter_extension_number.wav"});
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
