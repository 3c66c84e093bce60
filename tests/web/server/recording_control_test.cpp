// Recording control from the web: the account's connected call found by
// its leg, on and off through the on-demand recording, mute and unmute of
// every leg, abort stopping and deleting the call's recordings.
#include "web/server/recording_control.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pbx/calls/call_fixture.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// Each engine command as "Kind leg-key [recording id] [file] [mute]".
std::vector<std::string> summary(const std::vector<std::string>& bodies)
{
    std::vector<std::string> lines;
    for (const std::string& body : bodies) {
        const std::string kind = body.substr(body.find("<sns:") + 5, body.find('>') - body.find("<sns:") - 5);
        std::string line = kind;
        for (const char* element : {"CallID", "ID", "RecordFile", "Name", "Mute"}) {
            const std::string value = element_of(body, element);
            if (!value.empty()) line += " " + value;
        }
        lines.push_back(line);
    }
    return lines;
}

class recording_control : public call_fixture {
protected:
    void SetUp() override ACQUIRE(ctrl_run_mutex)
    {
        call_fixture::SetUp();
        call = make_call("extcall");
        own = make_leg(call, "leg-a", "connected", anna);
        other = make_leg(call, "leg-b", "connected", carl);
    }
    int call = 0;
    int own = 0;
    int other = 0;
};

TEST_F(recording_control, abort_stops_every_recording_of_the_call_and_deletes_each_listed_file_per_leg)
{
    system_log_capture log({log_category::APP});
    legs.set(own, legs_col::rec, str("recordings/a.wav recordings/a.wav"), false);
    legs.set(own, legs_col::recu, str("7"), false);
    legs.set(other, legs_col::rec, str("recordings/a.wav"), false);
    legs.set(other, legs_col::recu, str("8"), false);
    legs.set(other, legs_col::rm, str("adhoc mute"), false);
    web_recording_control(anna, str("abort"));
    EXPECT_EQ(summary(take_commands()), (std::vector<std::string>{
                                            "SetRecording leg-a tape",
                                            "SetRecording leg-a record",
                                            "DeleteFile recordings/a.wav",
                                            "SetRecording leg-b tape",
                                            "SetRecording leg-b record",
                                            "DeleteFile recordings/a.wav",
                                        }));
    for (const int leg : {own, other}) {
        EXPECT_EQ(legs.get(leg, legs_col::rec), str());
        EXPECT_EQ(legs.get(leg, legs_col::recu), str());
    }
    EXPECT_EQ(legs.get(other, legs_col::rm), str("mute"));
    EXPECT_TRUE(log.has("User 40 aborted recording of recordings/a.wav"));
}

TEST_F(recording_control, mute_and_unmute_reach_every_leg_and_keep_the_flag_once)
{
    web_recording_control(anna, str("mute"));
    web_recording_control(anna, str("mute"));
    EXPECT_EQ(summary(take_commands()),
              (std::vector<std::string>{"SetMuteRecording leg-a true", "SetMuteRecording leg-b true",
                                        "SetMuteRecording leg-a true", "SetMuteRecording leg-b true"}));
    EXPECT_EQ(legs.get(own, legs_col::rm), str("mute"));
    EXPECT_EQ(legs.get(other, legs_col::rm), str("mute"));

    legs.set(other, legs_col::rm, str(), false);
    web_recording_control(anna, str("unmute"));
    EXPECT_EQ(summary(take_commands()),
              (std::vector<std::string>{"SetMuteRecording leg-a false", "SetMuteRecording leg-b false"}));
    EXPECT_EQ(legs.get(own, legs_col::rm), str());
    EXPECT_EQ(legs.get(other, legs_col::rm), str());
}

TEST_F(recording_control, only_the_first_connected_call_of_the_account_is_touched)
{
    const int second_call = make_call("extcall");
    const int second = make_leg(second_call, "leg-c", "connected", anna);
    const int ringing_call = make_call("extcall");
    make_leg(ringing_call, "leg-d", "alerting", carl);
    EXPECT_EQ(find_connected_leg(anna), own);
    EXPECT_EQ(find_connected_leg(carl), other);
    web_recording_control(anna, str("mute"));
    EXPECT_EQ(legs.get(second, legs_col::rm), str());
    // Nothing for an account without a connected call or an unknown action.
    legs.set(own, legs_col::state, str("holding"), false);
    legs.set(second, legs_col::state, str("holding"), false);
    take_commands();
    web_recording_control(anna, str("mute"));
    legs.set(own, legs_col::state, str("connected"), false);
    web_recording_control(anna, str("pause"));
    EXPECT_TRUE(take_commands().empty());
}

TEST_F(recording_control, on_records_the_own_leg_into_a_message_that_abort_then_deletes)
{
    call_object_hooks.add_message = [](int, int, const str&, const str& extension) REQUIRES(ctrl_run_mutex) {
        const int row = messages.add(false);
        messages.set(row, messages_col::filename, str("recordings/msg") + str(row, 1) + "." + extension, true);
        return row;
    };
    web_recording_control(anna, str("on"));
    const std::vector<std::string> started = summary(take_commands());
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].rfind("SetRecording leg-a record recordings/msg", 0), 0u);
    const std::string file = started[0].substr(std::string("SetRecording leg-a record ").size());
    EXPECT_EQ(text_of(legs.get(own, legs_col::rec)), file);
    EXPECT_EQ(legs.get(own, legs_col::rm), str("adhoc"));
    web_recording_control(anna, str("abort"));
    EXPECT_EQ(summary(take_commands()), (std::vector<std::string>{"SetRecording leg-a tape",
                                                                  "SetRecording leg-a record", "DeleteFile " + file}));
    EXPECT_EQ(legs.get(own, legs_col::rm), str());
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
