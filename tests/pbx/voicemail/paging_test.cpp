// Paging groups: who may page, the live page from the member calls to the
// end tone, the multicast page, the recorded page and the queue that plays
// it, tries of pages that end early, the stop request, the web request's
// checks and the announcement file.
#include "pbx/voicemail/paging.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/string/file_helpers.h"
#include "ctrl/dialog_events.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/voicemail/page_events.h"
#include "pbx/voicemail/page_queue.h"
#include "prov/ring_tones.h"
#include "tests/pbx/voicemail/voicemail_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class paging_test : public voicemail_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        voicemail_fixture::SetUp();
        hoots.clear();
        register_hoot_call_type();
        messages.clear();
        dave = make_extension(domain, {"42"});
        ringtone_intercom = str("intercom");
        call_object_hooks.hoot_play_next_page = hoot_play_next_page;
        for (const char* prompt : {"page_begin.wav", "page_end.wav", "announce.wav"}) tone(prompt);
    }
    void TearDown() override RELEASE(ctrl_run_mutex)
    {
        *call_type_hooks(str("hoot")) = call_type_duties();
        hoots.clear();
        messages.clear();
        ringtone_intercom = str();
        std::filesystem::remove_all("audio_moh");
        std::filesystem::remove_all("recordings");
        voicemail_fixture::TearDown();
    }

    static void tone(const char* name) { EXPECT_TRUE(write_whole_file(str("RIFF-tone"), str("audio_moh/") + str(name))); }

    int make_group(const char* name, const char* members, const char* perm = "", const char* record = "",
                   const char* mode = "") REQUIRES(ctrl_run_mutex)
    {
        const int account = make_account(domain, {name}, "hoots");
        const int row = hoots.add(false);
        hoots.set(row, hoots_col::ext, str(members), false);
        hoots.set(row, hoots_col::perm, str(perm), false);
        hoots.set(row, hoots_col::record, str(record), false);
        hoots.set(row, hoots_col::mode, str(mode), false);
        users.set(account, users_col::id, str(row, 1), false);
        return account;
    }
    void set_group(int group, hoots_col column, const char* value) REQUIRES(ctrl_run_mutex)
    {
        hoots.set(users.get(group, users_col::id).to_int(), column, str(value), false);
    }
    void registered(int account, const char* contact) REQUIRES(ctrl_run_mutex)
    {
        add_watcher(account, "", contact, (std::string(contact) + "-reg").c_str());
    }
    // A call from the extension (0: a trunk) to the group, its caller leg
    // keyed "caller".
    int page_call(int group, int caller) REQUIRES(ctrl_run_mutex)
    {
        const int call = make_call("hoot");
        make_leg(call, "caller", "ringback", caller, true);
        cobjs.set(call, cobjs_col::iu, str(group, 1), false);
        cobjs.set(call, cobjs_col::from, str("<sip:40@pbx.example.test>"), false);
        return call;
    }
    // The member legs the page rang, given engine keys m1, m2, ...
    std::vector<int> key_member_legs(int call) REQUIRES(ctrl_run_mutex)
    {
        std::vector<int> found;
        const int caller = cobjs.get(call, cobjs_col::leg).to_int();
        for (int leg : legs.select(legs_col::ref, str(call, 1))) {
            if (leg == caller) continue;
            found.push_back(leg);
            legs.set(leg, legs_col::id, str(("m" + std::to_string(found.size())).c_str()), false);
        }
        return found;
    }
    static dialog_response_input response(const char* key, int code)
    {
        dialog_response_input r;
        r.call_id = str(key);
        r.code = code;
        return r;
    }
    std::string column(int call, cobjs_col name) REQUIRES(ctrl_run_mutex)
    {
        return text_of(cobjs.get(call, name));
    }
    int page_message(int group, const char* state, const char* file) REQUIRES(ctrl_run_mutex)
    {
        const int row = messages.add(false);
        messages.set(row, messages_col::user, str(group, 1), false);
        messages.set(row, messages_col::type, str("page"), false);
        messages.set(row, messages_col::new_, str(state), false);
        messages.set(row, messages_col::from, str("<sip:40@pbx.example.test>"), false);
        const str name = file[0] != 0 ? str(file) : str::sprintf("recordings/msg%d.wav", str::make_arg(row));
        messages.set(row, messages_col::filename, name, false);
        if (file[0] == 0) {
            EXPECT_TRUE(write_whole_file(str("RIFF"), name));
        }
        return row;
    }
    // The playback call of the group, 0 when none runs.
    int playback_call(int group) REQUIRES(ctrl_run_mutex)
    {
        for (int call : cobjs.select(cobjs_col::iu, str(group, 1)))
            if (cobjs.get(call, cobjs_col::leg).empty()) return call;
        return 0;
    }
    // The engine reports every leg of the call ended.
    void legs_end(int call) REQUIRES(ctrl_run_mutex)
    {
        for (int leg : legs.select(legs_col::ref, str(call, 1))) leg_remove(call, leg, str(), str());
        if (cobjs.exists(call)) cobj_finish(call);
    }

    int dave = 0;
};

TEST_F(paging_test, permission_lists)
{
    const int open_group = make_group("800", "41", "*");
    const int listed = make_group("801", "41 42");
    const int patterned = make_group("802", "41", "4[01] 9*");
    const int multicast = make_group("803", "41", "", "", "multicast");
    const struct {
        int group;
        int caller;
        bool allowed;
    } cases[] = {
        {open_group, 0, true},  {open_group, anna, true}, {listed, carl, true},     {listed, anna, false},
        {listed, 0, false},     {patterned, anna, true},  {patterned, dave, false}, {patterned, 0, false},
        {multicast, carl, false},
    };
    for (const auto& each : cases)
        EXPECT_EQ(hoot_may_page(hoot_permission_list(each.group), each.caller), each.allowed)
            << text_of(account_name(each.group)) << " caller " << each.caller;
}

TEST_F(paging_test, refused_caller_gets_permission_denied)
{
    const int group = make_group("800", "41", "41");
    registered(carl, "sip:41@10.0.0.2");
    const int call = page_call(group, anna);
    take_commands();
    hoot_start_call(call);
    EXPECT_EQ(column(call, cobjs_col::is), "n");
    const auto states = commands_named(take_commands(), "<sns:SetDialogState>");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(element_of(states[0], "StateCode"), "403");
    EXPECT_EQ(element_of(states[0], "StateReason"), "Permission Denied");
}

// 40 pages 40, 41 and 42 (and a name that is no account): 40 is never
// called, 42 has no registration; 41's two phones ring with the intercom
// tone. One answers; the begin tone goes to the caller and that phone, the
// caller speaks, hangs up, the end tone plays and the other phone, still
// ringing, is dropped.
TEST_F(paging_test, live_page_from_ringing_to_end_tone)
{
    const int group = make_group("800", "40 41 42 77", "*");
    set_group(group, hoots_col::display, "Shop floor");
    registered(anna, "sip:40@10.0.0.1");
    registered(carl, "sip:41@10.0.0.2");
    registered(carl, "sip:41@10.0.0.3");
    const int call = page_call(group, anna);
    take_commands();
    system_log_capture log({log_category::APP});

    hoot_start_call(call);
    EXPECT_TRUE(log.has("Paging: Extension 77 cannot be found in domain pbx.example.test"));
    EXPECT_EQ(column(call, cobjs_col::is), "i");
    EXPECT_EQ(column(call, cobjs_col::i2), "2");
    EXPECT_TRUE(has(column(call, cobjs_col::to), "\"Shop floor\" <sip:800@pbx.example.test>"));
    std::vector<std::string> sent = take_commands();
    const auto dialogs = commands_named(sent, "<sns:StartDialog>");
    ASSERT_EQ(dialogs.size(), 2u);
    for (const auto& each : dialogs) {
        EXPECT_EQ(element_of(each, "AlertInfo"), "intercom");
        EXPECT_TRUE(has(element_of(each, "URI"), "sip:41@"));
    }
    const auto noise = commands_named(sent, "<sns:SetDialogState>");
    ASSERT_EQ(noise.size(), 1u);
    EXPECT_EQ(element_of(noise[0], "PlayFile"), "audio_moh/noise.wav");
    EXPECT_EQ(element_of(noise[0], "PlayLoop"), "true");
    EXPECT_EQ(cobj_pending_callbacks(call, str()), 1);

    const std::vector<int> members = key_member_legs(call);
    ASSERT_EQ(members.size(), 2u);
    call_type_hooks(str("hoot"))->ringing(call, response("m2", 180));
    EXPECT_EQ(column(call, cobjs_col::state), "alerting");
    legs.set(members[1], legs_col::state, str("alerting"), false);
    EXPECT_FALSE(call_type_hooks(str("hoot"))->answered(call, response("m1", 200)));
    EXPECT_EQ(column(call, cobjs_col::i1), "m1");
    sent = take_commands();
    ASSERT_EQ(commands_named(sent, "<sns:ChangeRTPDest>").size(), 1u);
    EXPECT_EQ(element_of(commands_named(sent, "<sns:ChangeRTPDest>")[0], "Add"), "m1");
    EXPECT_TRUE(commands_named(sent, "<sns:SetPlayfile>").empty());

    // The member wait runs out with one phone still ringing.
    call_type_hooks(str("hoot"))->timeout(call, cobjs.get(call, cobjs_col::leg).to_int(), str(), str());
    EXPECT_EQ(column(call, cobjs_col::is), "a");
    EXPECT_EQ(column(call, cobjs_col::state), "connected");
    sent = take_commands();
    const auto begin = commands_named(sent, "<sns:SetPlayfile>");
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_TRUE(has(begin[0], "<CallID>caller</CallID><CallID>m1</CallID>"));
    EXPECT_EQ(element_of(begin[0], "PlayFile"), "audio_moh/page_begin.wav");

    call_type_hooks(str("hoot"))->eof(call);
    EXPECT_EQ(column(call, cobjs_col::is), "s");
    EXPECT_EQ(cobj_pending_callbacks(call, str(hoot_max_duration_timer)), 1);
    // The wait that fires again later finds the page under way.
    call_type_hooks(str("hoot"))->timeout(call, cobjs.get(call, cobjs_col::leg).to_int(), str(), str());
    EXPECT_EQ(column(call, cobjs_col::is), "s");
    take_commands();

    call_type_hooks(str("hoot"))->hangup(call, cobjs.get(call, cobjs_col::leg).to_int(), cobjs.get(call, cobjs_col::leg).to_int());
    EXPECT_EQ(column(call, cobjs_col::is), "d");
    sent = take_commands();
    const auto end = commands_named(sent, "<sns:SetPlayfile>");
    ASSERT_EQ(end.size(), 1u);
    EXPECT_TRUE(has(end[0], "<CallID>m1</CallID><PlayLoop>"));
    EXPECT_EQ(element_of(end[0], "PlayFile"), "audio_moh/page_end.wav");
    EXPECT_TRUE(log.has("Paging ended. Member \"Shop floor\" <sip:800@pbx.example.test> is still ringing. "
                        "Disconnecting now..."));
    EXPECT_EQ(leg_state(members[1]), "terminated");
    EXPECT_EQ(leg_state(members[0]), "connected");

    call_type_hooks(str("hoot"))->leg_eof(call, members[0], str("m1"));
    EXPECT_EQ(leg_state(members[0]), "terminated");
}

TEST_F(paging_test, caller_hanging_up_during_the_begin_tone_ends_everything)
{
    const int group = make_group("800", "41", "*");
    registered(carl, "sip:41@10.0.0.2");
    const int call = page_call(group, anna);
    hoot_start_call(call);
    const std::vector<int> members = key_member_legs(call);
    call_type_hooks(str("hoot"))->answered(call, response("m1", 200));
    EXPECT_EQ(column(call, cobjs_col::is), "a");
    take_commands();
    const int caller = cobjs.get(call, cobjs_col::leg).to_int();
    call_type_hooks(str("hoot"))->hangup(call, caller, caller);
    EXPECT_EQ(leg_state(members[0]), "terminated");
    EXPECT_TRUE(commands_named(take_commands(), "<sns:SetPlayfile>").empty());
}

// Without a begin tone the page starts at once and still gets its limit,
// whose expiry ends every leg.
TEST_F(paging_test, page_without_begin_tone_is_still_limited)
{
    std::filesystem::remove("audio_moh/page_begin.wav");
    const int group = make_group("800", "41", "*");
    registered(carl, "sip:41@10.0.0.2");
    const int call = page_call(group, anna);
    system_log_capture log({log_category::APP});
    hoot_start_call(call);
    const std::vector<int> members = key_member_legs(call);
    call_type_hooks(str("hoot"))->answered(call, response("m1", 200));
    EXPECT_EQ(column(call, cobjs_col::is), "s");
    EXPECT_TRUE(log.has("File audio_moh/page_begin.wav not found for paging"));
    EXPECT_TRUE(log.has("Paging 800: Paging will be disconnected after 7200 seconds"));
    EXPECT_EQ(cobj_pending_callbacks(call, str(hoot_max_duration_timer)), 1);
    call_type_hooks(str("hoot"))->timeout(call, 0, str(hoot_max_duration_timer), str());
    EXPECT_TRUE(log.has("Paging max call duration timeout"));
    EXPECT_EQ(leg_state(members[0]), "terminated");
    EXPECT_EQ(leg_state(cobjs.get(call, cobjs_col::leg).to_int()), "terminated");
}

// Every member call fails: the caller does not go on speaking to nobody.
TEST_F(paging_test, live_page_whose_member_calls_all_fail_ends_with_the_notice)
{
    const int group = make_group("800", "41", "*");
    registered(carl, "sip:41@10.0.0.2");
    const int call = page_call(group, anna);
    hoot_start_call(call);
    key_member_legs(call);
    system_log_capture log({log_category::APP});
    call_type_hooks(str("hoot"))->failed(call, 486, response("m1", 486));
    EXPECT_TRUE(log.has("Paging: No member could be reached"));
    EXPECT_EQ(leg_state(cobjs.get(call, cobjs_col::leg).to_int()), "terminated");
}

// Every member busy on another call: the caller is not left in noise.
TEST_F(paging_test, live_page_nobody_can_take_ends_with_the_notice)
{
    const int group = make_group("800", "41", "*");
    registered(carl, "sip:41@10.0.0.2");
    set_extension(carl, extensions_col::cw, "false");
    const int other = make_call("attendant");
    make_leg(other, "busy", "connected", carl);
    const int call = page_call(group, anna);
    system_log_capture log({log_category::APP});
    hoot_start_call(call);
    EXPECT_TRUE(log.has("Paging: No member could be reached"));
    EXPECT_EQ(leg_state(cobjs.get(call, cobjs_col::leg).to_int()), "terminated");
    EXPECT_EQ(cobj_pending_callbacks(call, str()), 0);
}

TEST_F(paging_test, nobody_registered_is_not_found)
{
    const int group = make_group("800", "41 42", "*");
    const int call = page_call(group, anna);
    take_commands();
    system_log_capture log({log_category::APP});
    hoot_start_call(call);
    EXPECT_TRUE(log.has("Paging: No registered destinations at this moment"));
    const auto states = commands_named(take_commands(), "<sns:SetDialogState>");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(element_of(states[0], "StateCode"), "404");
}

TEST_F(paging_test, multicast_page_streams_the_caller)
{
    const int group = make_group("800", "", "*", "", "multicast");
    set_group(group, hoots_col::ip, "239.1.1.1:5004");
    const int call = page_call(group, anna);
    take_commands();
    hoot_start_call(call);
    EXPECT_EQ(column(call, cobjs_col::is), "a");
    EXPECT_EQ(column(call, cobjs_col::state), "connected");
    const std::string stream = column(call, cobjs_col::i1);
    const std::vector<std::string> sent = take_commands();
    const auto start = commands_named(sent, "<sns:StartDialog>");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(element_of(start[0], "MediaDestination"), "ip:239.1.1.1:5004");
    EXPECT_EQ(element_of(start[0], "To"), "PA");
    EXPECT_EQ(element_of(start[0], "CallID"), stream);
    const auto joined = commands_named(sent, "<sns:ChangeRTPDest>");
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(element_of(joined[0], "CallID"), "caller");
    EXPECT_EQ(element_of(joined[0], "Add"), stream);
    const auto begin = commands_named(sent, "<sns:SetPlayfile>");
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_TRUE(has(begin[0], "<CallID>caller</CallID><CallID>" + stream + "</CallID>"));
}

// The beep, the recording into a page message, the caller's hang-up; the
// written file queues the page, whose playback call rings the members and
// plays begin tone, recording, end tone; the first member's end of the list
// deletes the message and releases its file.
TEST_F(paging_test, recorded_page_is_queued_and_played)
{
    const int group = make_group("800", "41", "*", "true");
    registered(carl, "sip:41@10.0.0.2");
    const int call = page_call(group, anna);
    take_commands();
    hoot_start_call(call);
    EXPECT_EQ(column(call, cobjs_col::is), "pr");
    auto sent = take_commands();
    ASSERT_EQ(commands_named(sent, "<sns:SetDialogState>").size(), 1u);
    EXPECT_EQ(element_of(commands_named(sent, "<sns:SetDialogState>")[0], "PlayFile"), "audio_moh/mb_beep.wav");

    call_type_hooks(str("hoot"))->eof(call);
    EXPECT_EQ(column(call, cobjs_col::is), "dr");
    EXPECT_EQ(cobj_pending_callbacks(call, str(hoot_max_duration_timer)), 1);
    const std::set<int> rows = messages.select(messages_col::user, str(group, 1));
    ASSERT_EQ(rows.size(), 1u);
    const int message = *rows.begin();
    EXPECT_EQ(text_of(messages.get(message, messages_col::new_)), "true");
    const auto record = commands_named(take_commands(), "<sns:SetRecording>");
    ASSERT_EQ(record.size(), 1u);
    const std::string file = text_of(messages.get(message, messages_col::filename));
    EXPECT_EQ(element_of(record[0], "RecordFile"), file);

    const int caller = cobjs.get(call, cobjs_col::leg).to_int();
    call_type_hooks(str("hoot"))->hangup(call, caller, caller);
    legs_end(call);
    EXPECT_EQ(playback_call(group), 0) << "a page still being recorded is not played";

    EXPECT_TRUE(write_whole_file(str("RIFF-page"), str(file.c_str())));
    messages.set(message, messages_col::new_, str("to_be_played"), false);
    hoot_play_next_page(group, 0);
    const int playback = playback_call(group);
    ASSERT_NE(playback, 0);
    EXPECT_EQ(column(playback, cobjs_col::i3), std::to_string(message));
    EXPECT_EQ(column(playback, cobjs_col::if_), "$m/page_begin.wav " + file + " $m/page_end.wav");
    EXPECT_EQ(column(playback, cobjs_col::is), "2r");
    EXPECT_EQ(cobj_pending_callbacks(playback, str(hoot_max_duration_timer)), 1);
    const std::vector<int> members = key_member_legs(playback);
    ASSERT_EQ(members.size(), 1u);
    take_commands();
    call_type_hooks(str("hoot"))->answered(playback, response("m1", 200));
    const auto play = commands_named(take_commands(), "<sns:SetPlayfile>");
    ASSERT_EQ(play.size(), 1u);
    EXPECT_EQ(element_of(play[0], "PlayFile"), "audio_moh/page_begin.wav " + file + " audio_moh/page_end.wav");

    call_type_hooks(str("hoot"))->leg_eof(playback, members[0], str("m1"));
    EXPECT_FALSE(messages.exists(message));
    EXPECT_EQ(deleted_files(), std::vector<std::string>{file});
}

// A queued page of a multicast group plays into the group's stream; the
// end of the list on the stream ends the page and deletes the message.
TEST_F(paging_test, queued_page_of_a_multicast_group_plays_into_the_stream)
{
    const int group = make_group("802", "", "*", "", "multicast");
    set_group(group, hoots_col::ip, "239.1.1.1:5004");
    set_group(group, hoots_col::display, "Hall");
    const int message = page_message(group, "to_be_played", "");
    take_commands();
    hoot_play_next_page(group, 0);
    const int playback = playback_call(group);
    ASSERT_NE(playback, 0);
    EXPECT_EQ(column(playback, cobjs_col::is), "2r");
    const std::string stream = column(playback, cobjs_col::i1);
    const std::vector<std::string> sent = take_commands();
    const auto start = commands_named(sent, "<sns:StartDialog>");
    ASSERT_EQ(start.size(), 1u);
    EXPECT_EQ(element_of(start[0], "To"), "Hall");
    const auto play = commands_named(sent, "<sns:SetPlayfile>");
    ASSERT_EQ(play.size(), 1u);
    EXPECT_EQ(element_of(play[0], "CallID"), stream);
    EXPECT_TRUE(has(element_of(play[0], "PlayFile"), "recordings/msg" + std::to_string(message) + ".wav"));

    const std::set<int> stream_legs = legs.select(legs_col::ref, str(playback, 1));
    ASSERT_EQ(stream_legs.size(), 1u);
    legs.set(*stream_legs.begin(), legs_col::id, str("12"), false);
    call_type_hooks(str("hoot"))->leg_eof(playback, *stream_legs.begin(), str("12"));
    EXPECT_FALSE(messages.exists(message));
    EXPECT_EQ(leg_state(*stream_legs.begin()), "terminated");
}

// Recordings before web pages whatever their ids, oldest first; one
// playback at a time; a live page does not count as one.
TEST_F(paging_test, queue_order_and_one_playback_at_a_time)
{
    const int group = make_group("800", "41", "*");
    registered(carl, "sip:41@10.0.0.2");
    const int web = page_message(group, "permanent", "$m/announce.wav");
    const int newer = page_message(group, "to_be_played", "");
    const int older_first = page_message(group, "to_be_played", "");
    (void)older_first;
    const int live = page_call(group, anna);
    (void)live;

    std::vector<std::string> played;
    for (int round = 0; round < 3; round++) {
        hoot_play_next_page(group, 0);
        const int playback = playback_call(group);
        ASSERT_NE(playback, 0);
        played.push_back(column(playback, cobjs_col::i3));
        hoot_play_next_page(group, 0);
        EXPECT_EQ(cobjs.select(cobjs_col::iu, str(group, 1)).size(), 2u) << "a second playback started";
        const std::vector<int> members = key_member_legs(playback);
        call_type_hooks(str("hoot"))->answered(playback, response("m1", 200));
        call_type_hooks(str("hoot"))->leg_eof(playback, members[0], str("m1"));
        legs_end(playback);
    }
    EXPECT_EQ(played, (std::vector<std::string>{std::to_string(newer), std::to_string(older_first),
                                                std::to_string(web)}));
    EXPECT_EQ(playback_call(group), 0);
    EXPECT_TRUE(file_exists(str("audio_moh/announce.wav")));
}

// A playback that keeps ending before its list is over is tried three
// times, then dropped with the notice.
TEST_F(paging_test, page_ending_early_is_dropped_after_three_tries)
{
    const int group = make_group("800", "41", "*");
    registered(carl, "sip:41@10.0.0.2");
    const int message = page_message(group, "to_be_played", "");
    system_log_capture log({log_category::APP});
    int starts = 0;
    hoot_play_next_page(group, 0);
    for (int playback = playback_call(group); playback != 0; playback = playback_call(group)) {
        ASSERT_LT(++starts, 10);
        key_member_legs(playback);
        call_type_hooks(str("hoot"))->answered(playback, response("m1", 200));
        // The member hangs up before the list ends.
        legs_end(playback);
    }
    EXPECT_EQ(starts, hoot_page_tries);
    EXPECT_FALSE(messages.exists(message));
    EXPECT_TRUE(log.has("Paging: The page " + std::to_string(message) + " ended early 3 times and is dropped"));
}

// Stopping the web page that plays: it goes at the next queue run and its
// prompt file stays; a stop naming another group's message marks nothing.
TEST_F(paging_test, stop_deletes_the_marked_page_and_keeps_a_file_it_does_not_own)
{
    const int group = make_group("800", "41", "*");
    const int other_group = make_group("801", "41", "*");
    registered(carl, "sip:41@10.0.0.2");
    const int web = page_message(group, "permanent", "$m/announce.wav");
    const int foreign = page_message(other_group, "to_be_played", "");
    hoot_play_next_page(group, 0);
    const int playback = playback_call(group);
    ASSERT_NE(playback, 0);
    const std::vector<int> members = key_member_legs(playback);
    ASSERT_EQ(members.size(), 1u);

    hoot_stop(group, foreign);
    EXPECT_EQ(text_of(messages.get(foreign, messages_col::new_)), "to_be_played");
    EXPECT_NE(leg_state(members[0]), "terminated");

    take_commands();
    hoot_stop(group, web);
    EXPECT_EQ(text_of(messages.get(web, messages_col::new_)), "marked_for_delete");
    legs_end(playback);
    EXPECT_FALSE(messages.exists(web));
    EXPECT_EQ(playback_call(group), 0);
    EXPECT_TRUE(deleted_files().empty());
    EXPECT_TRUE(file_exists(str("audio_moh/announce.wav")));
}

TEST_F(paging_test, web_request_plays_only_known_files_for_allowed_requesters)
{
    const int group = make_group("800", "41", "41 42");
    make_group("801", "41", "*");
    registered(carl, "sip:41@10.0.0.2");
    // The group's own recording, as its row names it (here the name the
    // server gave before, which stays the group's).
    EXPECT_TRUE(write_whole_file(str("RIFF"), hoot_wav_name(group)));
    const std::string announcement = text_of(hoot_wav_name(group));
    set_group(group, hoots_col::wavfile, announcement.c_str());
    const struct {
        int requester;
        const char* name;
        const char* file;
        bool queued;
    } cases[] = {
        {anna, "800", "$m/announce.wav", false},       // not in the group's list
        {carl, "40", "$m/announce.wav", false},        // not a paging group
        {carl, "899", "$m/announce.wav", false},       // no such account
        {carl, "800", "$m/missing.wav", false},        // no such prompt
        {carl, "800", "$m/../pbx.xml", false},         // leaves the prompt folder
        {carl, "800", "/etc/passwd", false},           // a path of its own
        {carl, "800", "recordings/msg1.wav", false},   // somebody's message
        {carl, "800", "$m/announce.wav x.wav", false}, // a list, not a file
        {carl, "800", "$m/announce.wav", true},
        {dave, "800", announcement.c_str(), true},
    };
    for (const auto& each : cases) {
        const int before = messages.size();
        EXPECT_EQ(hoot_web_request(each.requester, domain, str(each.name), str(each.file)), each.queued)
            << each.name << " " << each.file;
        EXPECT_EQ(messages.size() - before, each.queued ? 1 : 0) << each.file;
    }
    // The web request's texts reach the log with their control bytes shown,
    // never as lines of their own.
    {
        system_log_capture log({log_category::APP});
        EXPECT_FALSE(hoot_web_request(carl, domain, str("8\n[0] 99"), str("$m/x\r\n[0] forged.wav")));
        EXPECT_TRUE(log.has("Hoot 8\\x0A[0] 99: Request received from " + text_of(account_name(carl)) +
                            " to play $m/x\\x0D\\x0A[0] forged.wav"));
        EXPECT_TRUE(log.has("Hoot: 8\\x0A[0] 99 Not a paging account"));
    }
    // The first queued page plays at once on a playback call of its own;
    // the request's own call object is gone.
    const int playback = playback_call(group);
    ASSERT_NE(playback, 0);
    EXPECT_EQ(cobjs.select(cobjs_col::iu, str(group, 1)).size(), 1u);
    const int message = cobjs.get(playback, cobjs_col::i3).to_int();
    EXPECT_EQ(text_of(messages.get(message, messages_col::new_)), "permanent");
    EXPECT_EQ(text_of(messages.get(message, messages_col::filename)), "$m/announce.wav");
    EXPECT_TRUE(has(text_of(messages.get(message, messages_col::from)), "sip:41@pbx.example.test"));
}

TEST_F(paging_test, static_page_plays_the_groups_file_to_the_members)
{
    const int group = make_group("800", "40 41", "*", "static");
    registered(anna, "sip:40@10.0.0.1");
    registered(carl, "sip:41@10.0.0.2");
    set_group(group, hoots_col::playback, "false");
    int call = page_call(group, anna);
    system_log_capture log({log_category::APP});
    hoot_start_call(call);
    EXPECT_TRUE(log.has("Paging: no static file associated with the paging group 800@pbx.example.test"));
    EXPECT_EQ(leg_state(cobjs.get(call, cobjs_col::leg).to_int()), "terminated");

    set_group(group, hoots_col::wavfile, "$m/announce.wav");
    call = page_call(group, anna);
    take_commands();
    hoot_start_call(call);
    EXPECT_EQ(column(call, cobjs_col::is), "ps1");
    EXPECT_EQ(column(call, cobjs_col::if_), "$m/page_begin.wav $m/announce.wav $m/page_end.wav");
    const auto dialogs = commands_named(take_commands(), "<sns:StartDialog>");
    ASSERT_EQ(dialogs.size(), 1u) << "the caller's own extension is left out";
    EXPECT_TRUE(has(element_of(dialogs[0], "URI"), "sip:41@"));
    const std::vector<int> members = key_member_legs(call);
    call_type_hooks(str("hoot"))->answered(call, response("m1", 200));
    call_type_hooks(str("hoot"))->leg_eof(call, members[0], str("m1"));
    EXPECT_EQ(leg_state(members[0]), "terminated");
    EXPECT_EQ(leg_state(cobjs.get(call, cobjs_col::leg).to_int()), "terminated");
}

// A member of a played page that neither answers nor fails in time is
// given up; the others hear the page.
TEST_F(paging_test, played_page_gives_up_a_silent_member)
{
    const int group = make_group("800", "41 42", "*");
    registered(carl, "sip:41@10.0.0.2");
    registered(dave, "sip:42@10.0.0.3");
    page_message(group, "to_be_played", "");
    hoot_play_next_page(group, 0);
    const int playback = playback_call(group);
    const std::vector<int> members = key_member_legs(playback);
    ASSERT_EQ(members.size(), 2u);
    call_type_hooks(str("hoot"))->answered(playback, response("m1", 200));
    take_commands();
    system_log_capture log({log_category::APP});
    call_type_hooks(str("hoot"))->timeout(playback, members[0], str(), str("41"));
    EXPECT_FALSE(log.has("Paging member timeout: Looks like 41 is on another call"));
    EXPECT_TRUE(commands_named(take_commands(), "<sns:SetPlayfile>").empty());
    call_type_hooks(str("hoot"))->timeout(playback, members[1], str(), str("42"));
    EXPECT_TRUE(log.has("Paging member timeout: Looks like 42 is on another call"));
    const auto play = commands_named(take_commands(), "<sns:SetPlayfile>");
    ASSERT_EQ(play.size(), 1u);
    EXPECT_TRUE(has(play[0], "<CallID>m1</CallID><PlayLoop>"));
}

TEST_F(paging_test, announcement_file_names_links_and_deletion)
{
    const int group = make_group("800", "41", "*");
    // The group's row names the file: the name built from the account is
    // read only where the row holds it.
    const std::string old_name = "recordings/pag" + std::to_string(group) + ".wav";
    EXPECT_EQ(text_of(hoot_wav_name(group)), old_name);
    set_group(group, hoots_col::wavfile, "../pbx.xml");
    EXPECT_EQ(text_of(hoot_wav_file(group, str("wavfile"))), "");
    set_group(group, hoots_col::wavfile, old_name.c_str());
    EXPECT_EQ(text_of(hoot_wav_file(group, str("wavfile"))), old_name);
    const std::string name = "recordings/pag-0123456789abc.wav";
    set_group(group, hoots_col::wavfile, name.c_str());
    EXPECT_EQ(text_of(hoot_wav_file(group, str("wavfile"))), name);
    EXPECT_EQ(text_of(hoot_wav_file(group, str("picture"))), "");
    EXPECT_EQ(text_of(hoot_wav_html(group, str("wavfile"), str("hoot.htm"), str("tk"))), "");
    EXPECT_TRUE(write_whole_file(str(), str(name.c_str())));
    EXPECT_EQ(text_of(hoot_wav_existing(group, str("wavfile"))), "") << "an empty file is no announcement";
    EXPECT_TRUE(write_whole_file(str("RIFF"), str(name.c_str())));
    EXPECT_EQ(text_of(hoot_wav_existing(group, str("wavfile"))), name);
    const std::string links = text_of(hoot_wav_html(group, str("wavfile"), str("x\"><script>.htm"), str("tk-hoot")));
    EXPECT_TRUE(has(links, "href=\"playback.wav?file=wavfile\""));
    // The deletion posts its key, the field and the session's token.
    EXPECT_TRUE(has(links, "<form class=\"post_control\" method=\"post\" action=\"x&#34;&#62;&#60;script&#62;.htm\""));
    EXPECT_TRUE(has(links, "<input type=\"hidden\" name=\"deletewav\" value=\"true\"><input type=\"hidden\" "
                           "name=\"file\" value=\"wavfile\"><input type=\"hidden\" name=\"token\" value=\"tk-hoot\">"));
    EXPECT_FALSE(has(links, "deletewav=true"));
    EXPECT_FALSE(has(links, "<script>"));

    take_commands();
    hoot_wav_delete(group, str("wavfile"));
    EXPECT_FALSE(file_exists(str(name.c_str())));
    EXPECT_EQ(text_of(hoots.get(users.get(group, users_col::id).to_int(), hoots_col::wavfile)), "");
    const auto dropped = commands_named(take_commands(), "<sns:DeleteFile>");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(element_of(dropped[0], "Cache"), "true");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
