// Conference calls: the voice menu from the answer to the mixer (PINs of
// plain and booked rooms, the wrong-PIN limit, languages, the full room,
// the recorded name, the count of members), the members' music, chimes
// and keypad commands, the moderator's rules when entering and leaving,
// and the rows of the moderator's list.
#include "pbx/conference/conference_call.h"

#include <gtest/gtest.h>

#include <set>

#include "db/schema.h"
#include "db/table.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/accounts/file_wipers.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/conference/conference_bookings.h"
#include "pbx/conference/conference_members.h"
#include "pbx/conference/conference_status_mail.h"
#include "pbx/conference/scheduled_calls.h"
#include "pbx/routing/pin_guard.h"
#include "runtime/locale/timezone_table.h"
#include "runtime/settings/setting_list.h"
#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/settings_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class conference_calls : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        room = make_account(domain, {"80"}, "conferences");
        room_row = conferences.add(false);
        users.set(room, users_col::id, str(room_row, 1), true);
        register_conference_call_type();
        clear_pin_guesses();
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        conferences.clear();
        schedules.clear();
        mohs.clear();
        wipers.clear();
        clear_pin_guesses();
        set_registry_value(setting::languages_audio, str());
        call_fixture::TearDown();
    }
    void room_column(conferences_col column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        conferences.set(room_row, column, str(value), false);
    }
    // A caller at the room: a call object of type "conference" with one
    // inbound leg keyed "c<n>", from the user part given.
    int caller(const char* user = "40", int extension = 0) REQUIRES(ctrl_run_mutex)
    {
        const int call = make_call("conference");
        cobjs.set(call, cobjs_col::iu, str(room, 1), false);
        cobjs.set(call, cobjs_col::from, str::sprintf("<sip:%S@pbx.example.test>", str::make_arg(user)), false);
        const std::string key = "c" + std::to_string(call);
        make_leg(call, key.c_str(), "ringback", extension, true);
        return call;
    }
    int start(const char* user = "40", int extension = 0) REQUIRES(ctrl_run_mutex)
    {
        const int call = caller(user, extension);
        conference_start_call(call);
        return call;
    }
    void keys(int call, const char* typed) REQUIRES(ctrl_run_mutex)
    {
        for (const char* p = typed; *p; p++) call_type_hooks(str("conference"))->dtmf(call, 0, str(*p, 1));
    }
    void eof(int call) REQUIRES(ctrl_run_mutex) { call_type_hooks(str("conference"))->eof(call); }
    // Plays every pending prompt of the call to its end.
    void play_out(int call) REQUIRES(ctrl_run_mutex)
    {
        for (int i = 0; i < 20 && column(call, cobjs_col::is) != "conference" && column(call, cobjs_col::is) != "rec" &&
                        column(call, cobjs_col::is) != "enterpin" && column(call, cobjs_col::is) != "later";
             i++)
            eof(call);
    }
    std::string column(int call, cobjs_col name) REQUIRES(ctrl_run_mutex)
    {
        return text_of(cobjs.get(call, name));
    }
    std::string key_of(int call) REQUIRES(ctrl_run_mutex) { return "c" + std::to_string(call); }
    std::string room_key() const { return "-" + std::to_string(room); }
    // A booking of the room with these PINs, from start to end seconds.
    int booking_of(int in_room, const str& upin, const str& mpin, unsigned int start, unsigned int end)
        REQUIRES(ctrl_run_mutex)
    {
        const int row = schedules.add(false);
        schedules.set(row, schedules_col::id, str(in_room, 1), false);
        schedules.set(row, schedules_col::upin, upin, false);
        schedules.set(row, schedules_col::mpin, mpin, false);
        schedules.set(row, schedules_col::start, str(start, 1), false);
        schedules.set(row, schedules_col::end, str(end, 1), false);
        return row;
    }
    unsigned int now() REQUIRES(ctrl_run_mutex) { return call_wall_clock().get_time(); }
    // A call that went through the PIN straight into the conference.
    int member(const char* pin, const char* user = "40") REQUIRES(ctrl_run_mutex)
    {
        const int call = start(user);
        play_out(call);
        keys(call, pin);
        play_out(call);
        return call;
    }
    static std::vector<std::string> with_call(const std::vector<std::string>& sent, const std::string& name,
                                              const std::string& key)
    {
        std::vector<std::string> found;
        for (const std::string& body : commands_named(sent, "<sns:" + name + ">"))
            if (element_of(body, "CallID") == key) found.push_back(body);
        return found;
    }
    bool hung_up(int call) REQUIRES(ctrl_run_mutex)
    {
        const int leg = cobjs.get(call, cobjs_col::leg).to_int();
        return !cobj_exists(call) || leg_state(leg) == "terminated";
    }

    int room = 0;
    int room_row = 0;
};

TEST_F(conference_calls, pins_of_a_plain_room_decide_the_role)
{
    struct pin_case {
        const char* pin;
        const char* upin;
        const char* typed;
        const char* role;   // empty: no PIN taken
        const char* state;  // after the keys
    } cases[] = {
        {"1234", "5555", "5555", "participant", "entconf"},
        {"1234", "5555", "1234", "chair", "entconf"},
        {"1234", "1234", "1234", "chair", "entconf"},
        // The participant PIN is a prefix of the moderator's: it wins.
        {"1234", "12", "1234", "participant", "entconf"},
        {"1234", "5555", "9999", "", "wrongpin"},
        // A shorter participant PIN is checked first: a longer PIN cannot
        // be typed past it.
        {"1234", "55", "12", "", "wrongpin"},
        {"1234", "", "12", "", "enterpin"},
    };
    for (const pin_case& c : cases) {
        SCOPED_TRACE(c.typed);
        room_column(conferences_col::pin, c.pin);
        room_column(conferences_col::upin, c.upin);
        const int call = start();
        EXPECT_EQ(column(call, cobjs_col::is), "welcome");
        EXPECT_EQ(column(call, cobjs_col::state), "connected");
        eof(call);
        eof(call);
        EXPECT_EQ(column(call, cobjs_col::is), "enterpin");
        keys(call, c.typed);
        EXPECT_EQ(column(call, cobjs_col::is), c.state);
        EXPECT_EQ(column(call, cobjs_col::i3), c.role);
        EXPECT_EQ(column(call, cobjs_col::i4), *c.role ? room_key() : "");
        cobjs.clear();
        legs.clear();
    }
}

TEST_F(conference_calls, booked_room_takes_the_pins_of_bookings_under_way_and_mixes_by_the_booking)
{
    room_column(conferences_col::type, "scheduled");
    room_column(conferences_col::length, "4");
    const int booking = booking_of(room, str("1111"), str("2222"), now() - 60, now() + 3600);
    const int other = booking_of(room, str("3333"), str("4444"), now(), now() + 3600);
    booking_of(room, str("5555"), str("6666"), now() - 7200, now() - 60);  // ended
    booking_of(room, str("7777"), str("8888"), now() + 60, now() + 3600);  // ahead
    // Another room's booking with the same moderator PIN is a conference of
    // its own.
    const int second_room = make_account(domain, {"81"}, "conferences");
    const int second_row = conferences.add(false);
    users.set(second_room, users_col::id, str(second_row, 1), true);
    conferences.set(second_row, conferences_col::type, str("scheduled"), false);
    conferences.set(second_row, conferences_col::length, str("4"), false);
    const int elsewhere = booking_of(second_room, str("9999"), str("2222"), now() - 60, now() + 3600);
    struct {
        int in_room;
        const char* typed;
        std::string i3;
        std::string key;
        const char* state;
    } cases[] = {
        {room, "1111", "participant " + std::to_string(booking), "b" + std::to_string(booking), "entconf"},
        {room, "2222", "chair " + std::to_string(booking), "b" + std::to_string(booking), "entconf"},
        {room, "3333", "participant " + std::to_string(other), "b" + std::to_string(other), "entconf"},
        {second_room, "2222", "chair " + std::to_string(elsewhere), "b" + std::to_string(elsewhere), "entconf"},
        // Bookings that have ended or not yet begun open nothing.
        {room, "6666", "", "", "wrongpin"},
        {room, "7777", "", "", "wrongpin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const int call = caller();
        cobjs.set(call, cobjs_col::iu, str(c.in_room, 1), false);
        conference_start_call(call);
        keys(call, c.typed);
        EXPECT_EQ(column(call, cobjs_col::i3), c.i3);
        // The key names the mixer, the recording and the names: never a PIN.
        EXPECT_EQ(column(call, cobjs_col::i4), c.key);
        EXPECT_EQ(column(call, cobjs_col::is), c.state);
    }
    EXPECT_EQ(text_of(booking_recording_file(booking)),
              text_of(conference_recording_file(str(("b" + std::to_string(booking)).c_str()))));
}

// The length a booking's PINs are drawn with is the length the room takes,
// whatever its column holds.
TEST_F(conference_calls, every_drawn_booking_pin_can_be_typed)
{
    room_column(conferences_col::type, "scheduled");
    for (const char* length : {"", "0", "3", "x", "4", "9", "32", "33", "40"}) {
        SCOPED_TRACE(length);
        room_column(conferences_col::length, length);
        const int digits = conference_pin_length(room);
        const str mpin = generate_conference_pin(digits, room);
        const str upin = generate_conference_pin(digits, room, mpin);
        ASSERT_FALSE(upin.empty());
        const int booking = booking_of(room, upin, mpin, now() - 60, now() + 3600);
        for (const auto& [pin, role] : {std::pair{mpin, "chair "}, std::pair{upin, "participant "}}) {
            const int call = start();
            keys(call, text_of(pin).c_str());
            EXPECT_EQ(column(call, cobjs_col::i3), role + std::to_string(booking));
            EXPECT_EQ(column(call, cobjs_col::is), "entconf");
        }
        cobjs.clear();
        legs.clear();
    }
}

TEST_F(conference_calls, third_wrong_pin_ends_the_call_and_keys_during_the_wrong_pin_prompt_count)
{
    room_column(conferences_col::pin, "1234");
    const int call = start();
    keys(call, "0000");
    EXPECT_EQ(column(call, cobjs_col::is), "wrongpin");
    // Typed over the prompt: the first digits of the next try.
    keys(call, "12");
    EXPECT_EQ(column(call, cobjs_col::is), "enterpin");
    EXPECT_EQ(column(call, cobjs_col::i1), "12");
    keys(call, "00");
    EXPECT_EQ(column(call, cobjs_col::is), "wrongpin");
    EXPECT_FALSE(hung_up(call));
    eof(call);
    keys(call, "9999");
    EXPECT_TRUE(hung_up(call));
    EXPECT_NE(column(call, cobjs_col::is), "entconf");

    // A right PIN after two wrong ones starts the count afresh. (Five wrong
    // ones in a row would lock the room: that count starts afresh too.)
    clear_pin_guesses();
    const int second = start();
    keys(second, "0000");
    eof(second);
    keys(second, "0000");
    eof(second);
    keys(second, "1234");
    EXPECT_EQ(column(second, cobjs_col::i3), "chair");
    EXPECT_EQ(column(second, cobjs_col::i7), "");
}

TEST_F(conference_calls, wrong_pins_across_calls_lock_the_room)
{
    room_column(conferences_col::pin, "1234");
    // Two wrong PINs a call stay below each call's limit, not below the room's.
    int wrong = 0;
    while (wrong + 2 <= pin_guess_limit) {
        const int call = start();
        keys(call, "0000");
        eof(call);
        keys(call, "0000");
        EXPECT_FALSE(hung_up(call));
        call_type_hooks(str("conference"))->hangup(call, 0, 0);
        wrong += 2;
    }
    const int last = start();
    while (wrong < pin_guess_limit && !hung_up(last)) {
        keys(last, "0000");
        eof(last);
        wrong++;
    }
    EXPECT_TRUE(hung_up(last));
    // Locked: even the right PIN opens nothing.
    const int after = start();
    keys(after, "1234");
    EXPECT_TRUE(hung_up(after));
    EXPECT_NE(column(after, cobjs_col::is), "entconf");
    EXPECT_NE(column(after, cobjs_col::i3), "chair");
}

TEST_F(conference_calls, language_menu_offers_the_installed_languages_and_takes_a_choice)
{
    set_registry_value(setting::languages_audio, str("en de fr"));
    room_column(conferences_col::conflangs, "de  xx fr");
    struct {
        const char* typed;
        const char* lang;
    } cases[] = {{"2#", "fr"}, {"1#", "de"}, {"3#", "es"}, {"#", "es"}, {"x#", "es"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const int call = caller();
        cobjs.set(call, cobjs_col::lang, str("es"), false);
        conference_start_call(call);
        EXPECT_EQ(column(call, cobjs_col::is), "sellang");
        // Choice 1 is spoken in German, choice 2 in French.
        const std::string pending = column(call, cobjs_col::if_);
        EXPECT_NE(pending.find("audio_de/bi_press_1.wav"), std::string::npos) << pending;
        EXPECT_NE(pending.find("audio_fr/bi_press_2.wav"), std::string::npos) << pending;
        EXPECT_EQ(pending.find("audio_xx"), std::string::npos) << pending;
        keys(call, c.typed);
        EXPECT_EQ(column(call, cobjs_col::lang), c.lang);
        EXPECT_EQ(column(call, cobjs_col::is), "welcome");
        EXPECT_EQ(column(call, cobjs_col::i1), "");
    }
}

TEST_F(conference_calls, open_room_without_intro_takes_the_caller_straight_into_the_mixer)
{
    room_column(conferences_col::intro, "none");
    take_commands();
    const int call = start();
    EXPECT_EQ(column(call, cobjs_col::is), "conference");
    EXPECT_EQ(column(call, cobjs_col::i4), room_key());
    const std::vector<std::string> joins = with_call(take_commands(), "SetDialogState", key_of(call));
    ASSERT_FALSE(joins.empty());
    EXPECT_EQ(element_of(joins.back(), "ConfDest"), room_key());
    EXPECT_EQ(element_of(joins.back(), "PlayFile"), "");
}

TEST_F(conference_calls, count_announcement_names_the_members_already_in)
{
    room_column(conferences_col::upin, "55");
    struct {
        int already;
        const char* expected;
    } cases[] = {{0, "co_only_one"}, {1, "co_there_is"}, {3, "co_more_participants"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.already);
        for (int i = 0; i < c.already; i++) member("55");
        const int call = start();
        keys(call, "55");
        EXPECT_EQ(column(call, cobjs_col::is), "entconf");
        const std::string list = column(call, cobjs_col::if_);
        EXPECT_NE(list.find(c.expected), std::string::npos) << list;
        cobjs.clear();
        legs.clear();
    }
}

TEST_F(conference_calls, full_room_turns_callers_away_and_ends_a_call_that_types_no_pin)
{
    room_column(conferences_col::upin, "55");
    room_column(conferences_col::limit, "2");
    member("55");
    member("55");
    const int turned_away = start();
    EXPECT_EQ(column(turned_away, cobjs_col::is), "later");
    eof(turned_away);
    EXPECT_EQ(cobj_pending_callbacks(turned_away, str(conference_pin_timer)), 1);
    EXPECT_FALSE(hung_up(turned_away));
    call_type_hooks(str("conference"))->timeout(turned_away, 0, str(conference_pin_timer), str());
    EXPECT_TRUE(hung_up(turned_away));

    // A valid PIN typed while turned away still goes on.
    const int with_pin = start();
    EXPECT_EQ(column(with_pin, cobjs_col::is), "later");
    eof(with_pin);
    keys(with_pin, "55");
    EXPECT_EQ(column(with_pin, cobjs_col::is), "entconf");
    call_type_hooks(str("conference"))->timeout(with_pin, 0, str(conference_pin_timer), str());
    EXPECT_FALSE(hung_up(with_pin));

    room_column(conferences_col::limit, "0");
    EXPECT_EQ(column(start(), cobjs_col::is), "later");
}

TEST_F(conference_calls, recorded_name_is_announced_to_the_others)
{
    room_column(conferences_col::intro, "ask_name");
    const int first = start();
    play_out(first);
    EXPECT_EQ(column(first, cobjs_col::is), "rec");
    keys(first, "#");
    play_out(first);
    EXPECT_EQ(column(first, cobjs_col::is), "conference");
    const int second = start("41");
    eof(second);
    eof(second);
    EXPECT_EQ(column(second, cobjs_col::is), "ask");
    take_commands();
    eof(second);
    eof(second);
    EXPECT_EQ(column(second, cobjs_col::is), "rec");
    const std::string file = column(second, cobjs_col::i6);
    EXPECT_EQ(file.rfind("recordings/conf", 0), 0u) << file;
    std::vector<std::string> recording = with_call(take_commands(), "SetRecording", key_of(second));
    ASSERT_EQ(recording.size(), 1u);
    EXPECT_EQ(element_of(recording[0], "RecordFile"), file);
    EXPECT_EQ(element_of(recording[0], "ID"), "recname");
    keys(second, "#");
    EXPECT_EQ(column(second, cobjs_col::is), "entconf");
    play_out(second);
    const std::vector<std::string> sent = take_commands();
    recording = with_call(sent, "SetRecording", key_of(second));
    ASSERT_EQ(recording.size(), 1u);
    EXPECT_EQ(element_of(recording[0], "RecordFile"), "");
    const std::vector<std::string> chimes = commands_named(sent, "<sns:PlayConferenceAnnoucement>");
    ASSERT_EQ(chimes.size(), 1u);
    EXPECT_NE(element_of(chimes[0], "Name").find(file), std::string::npos) << chimes[0];
    // The next name gets the next number.
    const int third = start("42");
    play_out(third);
    EXPECT_NE(column(third, cobjs_col::i6), file);
}

TEST_F(conference_calls, name_recording_ends_by_itself)
{
    room_column(conferences_col::intro, "ask_name");
    const int call = start();
    play_out(call);
    ASSERT_EQ(column(call, cobjs_col::is), "rec");
    EXPECT_EQ(cobj_pending_callbacks(call, str(conference_name_timer)), 1);
    take_commands();
    call_type_hooks(str("conference"))->timeout(call, 0, str(conference_name_timer), str());
    EXPECT_EQ(column(call, cobjs_col::is), "entconf");
    const std::vector<std::string> recording = with_call(take_commands(), "SetRecording", key_of(call));
    ASSERT_EQ(recording.size(), 1u);
    EXPECT_EQ(element_of(recording[0], "RecordFile"), "");
    // Ended by # instead: the timer goes with it and changes nothing later.
    const int second = start("41");
    play_out(second);
    ASSERT_EQ(column(second, cobjs_col::is), "rec");
    keys(second, "#");
    EXPECT_EQ(cobj_pending_callbacks(second, str(conference_name_timer)), 0);
    play_out(second);
    call_type_hooks(str("conference"))->timeout(second, 0, str(conference_name_timer), str());
    EXPECT_EQ(column(second, cobjs_col::is), "conference");
}

TEST_F(conference_calls, recorded_names_stay_while_a_call_of_the_conference_remains)
{
    room_column(conferences_col::intro, "ask_name");
    const str names = str(("c:" + room_key()).c_str());
    const int first = start();
    play_out(first);
    keys(first, "#");
    play_out(first);
    ASSERT_EQ(column(first, cobjs_col::is), "conference");
    // The second caller has recorded a name and still hears the menu.
    const int second = start("41");
    play_out(second);
    ASSERT_EQ(column(second, cobjs_col::is), "rec");
    keys(second, "#");
    ASSERT_EQ(column(second, cobjs_col::is), "entconf");
    EXPECT_EQ(wipers.select(wipers_col::context, names).size(), 2u);
    call_type_hooks(str("conference"))->hangup(first, 0, 0);
    cobjs.remove(first);
    EXPECT_EQ(wipers.select(wipers_col::context, names).size(), 2u);
    call_type_hooks(str("conference"))->hangup(second, 0, 0);
    EXPECT_TRUE(wipers.select(wipers_col::context, names).empty());
}

class conference_members : public conference_calls {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        conference_calls::SetUp();
        room_column(conferences_col::pin, "1234");
        room_column(conferences_col::upin, "5555");
        room_column(conferences_col::intro, "none");
        const int music = mohs.add(false);
        mohs.set(music, mohs_col::type, str("file"), false);
        mohs.set(music, mohs_col::file, str("jazz.wav"), false);
        room_column(conferences_col::moh, std::to_string(music).c_str());
    }
    // The music sources sent to the call, in order ("" for a stop).
    std::vector<std::string> music(const std::vector<std::string>& sent, int call)
    {
        std::vector<std::string> sources;
        for (const std::string& body : with_call(sent, "SetMohFile", key_of(call)))
            sources.push_back(element_of(body, "MOHFile"));
        return sources;
    }
};

TEST_F(conference_members, lone_member_hears_music_until_a_second_enters)
{
    take_commands();
    const int first = member("5555");
    EXPECT_EQ(column(first, cobjs_col::is), "conference");
    std::vector<std::string> sent = take_commands();
    ASSERT_EQ(music(sent, first).size(), 1u);
    EXPECT_NE(music(sent, first)[0].find("jazz.wav"), std::string::npos);
    const int second = member("5555", "41");
    sent = take_commands();
    EXPECT_EQ(music(sent, first), std::vector<std::string>{""});
    EXPECT_TRUE(music(sent, second).empty());
    EXPECT_FALSE(column(second, cobjs_col::i5).empty());
}

TEST_F(conference_members, keypad_commands_follow_the_role)
{
    struct command_case {
        const char* pin;
        const char* typed;
        const char* command;  // the engine command expected, empty: none
    } cases[] = {
        {"5555", "*1", "CallMute"},     {"1234", "*1", "CallMute"},    {"5555", "*7", ""},
        {"1234", "*7", "ConfMute"},   {"1234", "*8", "ConfMute"},    {"5555", "*8", ""},
        {"5555", "*3", ""},            {"5555", "#1", ""},
    };
    for (const command_case& c : cases) {
        SCOPED_TRACE(std::string(c.pin) + " " + c.typed);
        const int call = member(c.pin);
        take_commands();
        keys(call, c.typed);
        const std::vector<std::string> sent = take_commands();
        const bool muted = !commands_named(sent, "<sns:CallMute>").empty();
        const bool conf_muted = !commands_named(sent, "<sns:ConfMute>").empty();
        EXPECT_EQ(muted, std::string(c.command) == "CallMute");
        EXPECT_EQ(conf_muted, std::string(c.command) == "ConfMute");
        cobjs.clear();
        legs.clear();
    }
}

TEST_F(conference_members, keypad_buffer_starts_afresh_after_a_command_and_stays_short)
{
    const int call = member("5555");
    keys(call, "*1");
    EXPECT_EQ(column(call, cobjs_col::i2), "");
    take_commands();
    // Without the clearing, "1" would make "*11" and the next "*1" be
    // needed; the buffer starts at the star.
    keys(call, "*1");
    EXPECT_EQ(commands_named(take_commands(), "<sns:CallMute>").size(), 1u);
    keys(call, "*");
    for (int i = 0; i < 100; i++) keys(call, "3");
    EXPECT_LE(static_cast<int>(column(call, cobjs_col::i2).size()), conference_max_keypad);
}

TEST_F(conference_members, moderator_terminate_ends_every_other_call_and_participants_cannot)
{
    const int chair = member("1234");
    const int guest = member("5555", "41");
    const int in_menu = start("42");
    keys(guest, "*9");
    EXPECT_FALSE(hung_up(chair));
    EXPECT_FALSE(hung_up(in_menu));
    keys(chair, "*9");
    EXPECT_TRUE(hung_up(guest));
    EXPECT_FALSE(hung_up(chair));
    // Still in the voice menu, yet of the same conference: not yet keyed.
    EXPECT_FALSE(hung_up(in_menu));
}

TEST_F(conference_members, last_moderator_leaving_applies_the_exit_rule)
{
    struct {
        const char* rule;
        bool others_hung_up;
        bool muted;
    } cases[] = {{"hangup_all", true, false}, {"mute_all", false, true}, {"", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        room_column(conferences_col::mod_exit, c.rule);
        const int chair = member("1234");
        const int guest = member("5555", "41");
        take_commands();
        call_type_hooks(str("conference"))->hangup(chair, 0, 0);
        const std::vector<std::string> sent = take_commands();
        EXPECT_EQ(hung_up(guest), c.others_hung_up);
        const std::vector<std::string> mutes = commands_named(sent, "<sns:ConfMute>");
        EXPECT_EQ(!mutes.empty(), c.muted);
        // The leave chime goes to the others.
        EXPECT_EQ(commands_named(sent, "<sns:PlayConferenceAnnoucement>").size(), 0u)
            << "intro none and no recorded name: no chime";
        cobjs.clear();
        legs.clear();
    }
}

TEST_F(conference_members, moderator_entry_rule_mutes_and_keeps_music_until_the_moderator)
{
    room_column(conferences_col::mod_enter, "unmute_enter");
    take_commands();
    const int guest = member("5555");
    std::vector<std::string> sent = take_commands();
    ASSERT_EQ(commands_named(sent, "<sns:ConfMute>").size(), 1u);
    EXPECT_EQ(element_of(commands_named(sent, "<sns:ConfMute>")[0], "Mute"), "true");
    EXPECT_EQ(music(sent, guest).size(), 1u);
    member("1234", "41");
    sent = take_commands();
    ASSERT_EQ(commands_named(sent, "<sns:ConfMute>").size(), 1u);
    EXPECT_EQ(element_of(commands_named(sent, "<sns:ConfMute>")[0], "Mute"), "false");
    EXPECT_EQ(music(sent, guest), std::vector<std::string>{""});
}

TEST_F(conference_members, call_room_calls_its_numbers_when_a_member_enters_an_empty_conference)
{
    room_column(conferences_col::type, "call");
    room_column(conferences_col::numbers, " 0301234 \t 0401234 ");
    const size_t before = scheduled_calls().size();
    const int first = member("5555");
    EXPECT_EQ(scheduled_calls().size(), before + 2);
    member("5555", "41");
    EXPECT_EQ(scheduled_calls().size(), before + 2);
    call_type_hooks(str("conference"))->hangup(first, 0, 0);
}

TEST_F(conference_members, list_rows_show_every_call_of_the_conference_escaped_in_the_zone)
{
    const int chair = member("1234");
    const int hostile = member("5555", "%3Cb%3E");
    cobjs.set(hostile, cobjs_col::from, str("<sip:a&b'c@pbx.example.test>"), false);
    cobjs.set(chair, cobjs_col::i5, str("1700000000.250"), false);
    cobjs.set(hostile, cobjs_col::i5, str("1700000001"), false);
    // A caller of the conference still in its menu has not entered.
    const int waiting = caller("44");
    cobjs.set(waiting, cobjs_col::i4, str(room_key().c_str()), false);
    cobjs.set(waiting, cobjs_col::is, str("ask"), false);
    // A call of another room with the same key is not listed.
    const int elsewhere = caller("43");
    cobjs.set(elsewhere, cobjs_col::iu, str(carl, 1), false);
    cobjs.set(elsewhere, cobjs_col::i4, str(room_key().c_str()), false);
    conference view(chair, 0);
    load_timezones_from(str("<timezones><zone name=\"Plus2\"><gmt_offset>7200</gmt_offset></zone></timezones>"));
    const std::string rows = text_of(conference_participant_rows(view, str("Plus2")));
    EXPECT_EQ(rows,
              "<tr><td>2023/11/15 00:13:20</td><td>40</td>\r\n"
              "<tr><td>2023/11/15 00:13:21</td><td>a&#38;b&#39;c</td>\r\n");
}

}  // namespace

namespace {

// Placed calls to invited people: the moderator's own number makes the
// chair; a booking's invitee joins the booking's mixer in the room, a room
// that calls its numbers mixes by the room.
TEST_F(conference_calls, invited_people_join_the_booking_or_the_room)
{
    room_column(conferences_col::intro, "none");
    const int booking = schedules.add(false);
    schedules.set(booking, schedules_col::id, str(room, 1), false);
    schedules.set(booking, schedules_col::mpin, str("2222"), false);
    schedules.set(booking, schedules_col::moderator, str(anna, 1), false);
    struct {
        const char* called;
        bool booked;
        const char* i3;
        std::string key;
    } cases[] = {
        {"40", true, "chair", "b" + std::to_string(booking)},
        {"0301234", true, "participant", "b" + std::to_string(booking)},
        {"0301234", false, "", "-" + std::to_string(room)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.called);
        // The placed call was given to the moderator for a booking, to the
        // room for a room's own call-out.
        const int call = caller();
        cobjs.set(call, cobjs_col::iu, str(c.booked ? anna : room, 1), false);
        conference_join_scheduled_call(call, c.booked ? anna : room, str(c.called), c.booked ? booking : 0);
        const std::string expected_i3 =
            c.booked ? std::string(c.i3) + " " + std::to_string(booking) : std::string(c.i3);
        EXPECT_EQ(column(call, cobjs_col::i3), expected_i3);
        EXPECT_EQ(column(call, cobjs_col::i4), c.key);
        EXPECT_EQ(column(call, cobjs_col::iu), std::to_string(room));
        EXPECT_EQ(column(call, cobjs_col::is), "conference");
        EXPECT_EQ(column(call, cobjs_col::state), "connected");
    }
}

// Members of a booking recorded one by one, entering in the same second.
TEST_F(conference_calls, members_recorded_alone_get_a_file_each)
{
    room_column(conferences_col::intro, "none");
    domains.set(domain, domains_col::rec_internal, str("true"), false);
    const int booking = booking_of(room, str("1111"), str("2222"), now() - 60, now() + 3600);
    schedules.set(booking, schedules_col::moderator, str(anna, 1), false);
    std::set<std::string> files;
    take_commands();
    for (const char* user : {"40", "41", "42"}) {
        const int call = caller(user, anna);
        conference_join_scheduled_call(call, room, str("0301234"), booking);
        const std::vector<std::string> recording = with_call(take_commands(), "SetRecording", key_of(call));
        ASSERT_EQ(recording.size(), 1u) << user;
        files.insert(element_of(recording[0], "RecordFile"));
    }
    EXPECT_EQ(files.size(), 3u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
