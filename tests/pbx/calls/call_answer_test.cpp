// Hold and resume with their hold times and music, the replacement of a leg
// by a new dialog, the look-up of legs by SIP Call-ID, the codec a leg
// sends, and the ring-back sound of an account.
#include "pbx/calls/call_answer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/string/file_helpers.h"
#include "ctrl/dialog_events.h"
#include "pbx/calls/call_life_cycle.h"
#include "tests/pbx/calls/call_fixture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class call_answer : public call_fixture {
protected:
    void hold(const char* key, const char* direction) REQUIRES(ctrl_run_mutex)
    {
        dialog_hold_input input;
        input.call_id = str(key);
        input.direction = str(direction);
        on_dialog_hold(&input);
    }
    // A call whose type takes the generic hold treatment while it talks.
    int talking_call() REQUIRES(ctrl_run_mutex)
    {
        call_type_hooks(str("attendant"))->hold = [](int, bool) { return true; };
        const int call = make_call("attendant");
        make_leg(call, "1", "connected", anna, true);
        make_leg(call, "2", "connected", carl);
        take_commands();
        return call;
    }
};

TEST_F(call_answer, hold_times_add_up_over_hold_and_resume)
{
    const int call = talking_call();
    test_wall_time() = atimestamp(str("10.0"));
    hold("1", "inactive");
    test_wall_time() = atimestamp(str("11.0"));
    // A second hold keeps the first one's start, so no held time is lost.
    hold("1", "sendonly");
    test_wall_time() = atimestamp(str("12.345"));
    hold("1", "sendrecv");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::dh)), "2345");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::hs)), "");
    // A resume without a hold changes nothing.
    hold("1", "anything else");
    EXPECT_EQ(text_of(cobjs.get(call, cobjs_col::dh)), "2345");
}

TEST_F(call_answer, hold_plays_music_to_the_other_party_and_resume_joins_again)
{
    const int call = talking_call();
    const int holding = 1, other = 2;
    hold("1", "recvonly");
    EXPECT_EQ(leg_state(holding), "holding");
    EXPECT_EQ(leg_state(other), "onhold");
    auto all = take_commands();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(element_of(all[0], "CallID"), "2");
    EXPECT_EQ(element_of(all[0], "MOHFile"), "moh.wav");
    EXPECT_EQ(element_of(all[0], "MOHDestination"), "65536");
    EXPECT_EQ(element_of(all[1], "StateCode"), "200");
    hold("1", "sendrecv");
    EXPECT_EQ(leg_state(holding), "connected");
    EXPECT_EQ(leg_state(other), "connected");
    all = take_commands();
    EXPECT_EQ(commands_named(all, "<sns:ConnectCalls>").size(), 1u);
    EXPECT_TRUE(cobj_exists(call));
}

TEST_F(call_answer, a_type_that_declines_and_a_trunk_leg_get_no_music)
{
    const int mailbox = make_call("mailbox");
    const int leg = make_leg(mailbox, "1", "connected", 0, true);
    make_leg(mailbox, "2", "connected");
    take_commands();
    hold("1", "inactive");
    EXPECT_EQ(leg_state(leg), "holding");
    EXPECT_TRUE(take_commands().empty());

    const int outside = make_call("extcall");
    const int trunk_leg = make_leg(outside, "5", "connected");
    legs.set(trunk_leg, legs_col::trunk, str("1"), false);
    hold("5", "inactive");
    EXPECT_EQ(leg_state(trunk_leg), "connected");
    EXPECT_EQ(text_of(cobjs.get(outside, cobjs_col::hs)), "");
}

TEST_F(call_answer, replacing_a_leg_ends_its_call_and_joins_a_single_remaining_leg)
{
    // Two legs remain as rows after the hang-up: no partner to join.
    const int pair = make_call("attendant");
    const int replaced = make_leg(pair, "1", "connected");
    const int partner = make_leg(pair, "2", "connected");
    const int incoming = make_leg(make_call("attendant"), "3", "", 0, true);
    take_commands();
    replace_call_leg(replaced, incoming, true);
    auto all = take_commands();
    EXPECT_EQ(leg_state(partner), "terminated");
    EXPECT_TRUE(commands_named(all, "<sns:ConnectCalls>").empty());
    EXPECT_EQ(commands_named(all, "<sns:SetMohFile>").size(), 1u);

    // One leg row: it is joined with the new dialog, music stopped first.
    const int single = make_call("attendant");
    make_leg(single, "4", "connected");
    replace_call_leg(legs.find(legs_col::id, str("4")), incoming, true);
    all = take_commands();
    ASSERT_EQ(commands_named(all, "<sns:ConnectCalls>").size(), 1u);
    EXPECT_EQ(element_of(all[1], "CallID"), "4");
    EXPECT_EQ(element_of(all[2], "CallID"), "3");

    // Both legs in one call: nothing happens.
    replace_call_leg(incoming, incoming, true);
    EXPECT_TRUE(take_commands().empty());
}

TEST_F(call_answer, legs_are_found_by_call_id_within_the_domain)
{
    const int other_domain = make_domain("other.example.test");
    const int foreign = make_call("attendant");
    cobjs.set(foreign, cobjs_col::domain, str(other_domain, 1), false);
    make_leg(foreign, "1", "connected");
    const int call = make_call("attendant");
    const int own = make_leg(call, "1", "connected");
    EXPECT_EQ(find_leg_by_cid(domain, str("1@sip")), own);
    EXPECT_EQ(find_leg_by_cid(domain, str("2@sip")), 0);
}

TEST_F(call_answer, the_sent_codec_is_stored_on_the_leg)
{
    const int call = make_call("attendant");
    const int leg = make_leg(call, "1", "connected");
    dialog_codec_input input;
    input.call_id = str("1");
    input.codec = str("PCMU/8000");
    on_rtp_send_codec(&input);
    EXPECT_EQ(text_of(legs.get(leg, legs_col::codec)), "PCMU/8000");
}

TEST_F(call_answer, ringback_files_fall_back_from_busy_to_plain_to_the_tone)
{
    EXPECT_TRUE(write_whole_file(str("ring"), str("own.wav")));
    EXPECT_TRUE(write_whole_file(str("ring"), str("domain.wav")));
    EXPECT_TRUE(write_whole_file(str(), str("empty.wav")));
    const int row = audiofiles.add(false);
    audiofiles.set(row, audiofiles_col::name, str("domain.wav"), false);
    EXPECT_EQ(text_of(ringback_file(anna)), "$t/ringback.wav");
    users.set(anna, users_col::rf, str("empty.wav"), false);
    domains.set(domain, domains_col::rb, str(row, 1), false);
    EXPECT_EQ(text_of(ringback_file(anna)), "domain.wav");
    users.set(anna, users_col::rf, str("own.wav"), false);
    EXPECT_EQ(text_of(ringback_file(anna)), "own.wav");
    // While the account talks, its busy sound comes first, else the plain ones.
    make_leg(make_call("attendant"), "1", "connected", anna);
    EXPECT_EQ(text_of(ringback_file(anna)), "own.wav");
    domains.set(domain, domains_col::rbb, str("domain.wav"), false);
    EXPECT_EQ(text_of(ringback_file(anna)), "domain.wav");
    EXPECT_TRUE(is_connected_state(str("onhold")));
    EXPECT_FALSE(is_connected_state(str("alerting")));
    EXPECT_FALSE(is_connected_state(str()));
}

// The media side plays only names below the working directory: an account's
// sound given by its absolute name there is played by the name below it, and
// one outside (absolute or climbing out) gives way to the next choice.
TEST_F(call_answer, ringback_files_named_absolutely_play_inside_the_working_directory_only)
{
    EXPECT_TRUE(write_whole_file(str("ring"), str("own.wav")));
    EXPECT_TRUE(write_whole_file(str("ring"), str("domain.wav")));
    const std::filesystem::path outside = 
        std::filesystem::temp_directory_path() / ("vantrel-outside-ringback-" + std::to_string(getpid()) + ".wav");
    std::ofstream(outside) << "ring";
    std::filesystem::create_directories("sub");
    domains.set(domain, domains_col::rb, str("domain.wav"), false);
    const std::string here = std::filesystem::current_path().string();
    const struct {
        std::string rf;
        const char* played;
    } cases[] = {
        {here + "/own.wav", "own.wav"},
        {here + "/sub/../own.wav", "domain.wav"},
        {outside.string(), "domain.wav"},
        {"sub/../own.wav", "domain.wav"},
        {"own.wav", "own.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rf);
        users.set(anna, users_col::rf, value_of(c.rf), false);
        EXPECT_EQ(text_of(ringback_file(anna)), c.played);
    }
    std::filesystem::remove(outside);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
