// A SetRecording whose target is a SIP recorder: a new outgoing leg to the
// recorder with the recorded call's parties turned round, listening to the
// recorded port; the schemes that name a recorder; a full port table.
#include "engine/dialogs/recording_leg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/dialogs/dialog_test_util.h"
#include "tests/sip/legs/leg_test_util.h"
#include "tests/support/log_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace dialog_test;

class recording_leg_test : public leg_sdp_test {
protected:
    void SetUp() override
    {
        leg_sdp_test::SetUp();
        call_port& port = new_port(str("rec-a@test"), str("ta"));
        port.from = from_to_spec(str("\"Front desk\" <sip:41@pbx.test>;tag=ta"));
        port.to = from_to_spec(str("\"Anna\" <sip:40@pbx.test>;tag=peer"));
        recorded = port.index;
    }
    // The ports in use besides the recorded one.
    std::vector<int> other_ports() const
    {
        std::vector<int> slots;
        for (int slot = 0; slot < call_leg_slots; slot++)
            if (slot != recorded && !call_ports()[slot].empty()) slots.push_back(slot);
        return slots;
    }

    call_id_keys keys;
    int recorded = -1;
};

TEST_F(recording_leg_test, a_sip_target_calls_the_recorder_with_the_parties_turned_round)
{
    send_command("SetRecording", element("CallID", "rec-a@test") + element("ID", "tape") +
                                     element("RecordCompress", "true") +
                                     element("RecordFile", "sip:recorder@192.0.2.9:5080") +
                                     element("Duration", "90") + element("Append", "false"));
    call_port& port = call_ports()[recorded];
    EXPECT_TRUE(port.records.empty());
    const std::vector<int> started = other_ports();
    ASSERT_EQ(started.size(), 1u);
    const call_port& leg = call_ports()[started[0]];
    EXPECT_EQ(port.listeners.count(leg.index), 1u);

    const sip_message& invite = leg.invite_request;
    ASSERT_EQ(text_of(invite.method), "INVITE");
    sip_uri target = invite.request_uri;
    EXPECT_EQ(text_of(target.serialize()), "sip:recorder@192.0.2.9:5080");
    // A Call-ID of the system's own form, not the recorded call's.
    const std::string call_id = text_of(invite.call_id);
    ASSERT_GT(call_id.size(), 4u);
    EXPECT_EQ(call_id.substr(call_id.size() - 4), "@pbx");
    EXPECT_EQ(call_id.find_first_not_of("0123456789abcdef"), call_id.size() - 4);
    EXPECT_EQ(text_of(invite.from.display_name()), "Anna");
    sip_uri from = invite.from.addr_spec();
    EXPECT_EQ(text_of(from.serialize()), "sip:40@pbx.test");
    EXPECT_EQ(invite.from.tag().length(), 16);
    EXPECT_EQ(text_of(invite.to.display_name()), "Front desk");
    sip_uri to = invite.to.addr_spec();
    EXPECT_EQ(text_of(to.serialize()), "sip:41@pbx.test");
    EXPECT_TRUE(invite.to.tag().empty());
    ASSERT_EQ(invite.sdps.size(), 1u);

    EXPECT_EQ(leg.domain, port.domain);
    EXPECT_TRUE(leg.dialog_state_set);
    EXPECT_FALSE(leg.analyse_dtmf);
    EXPECT_FALSE(leg.incoming);
    EXPECT_EQ(leg.get_state_code(), 100);
    // The control half has no leg for it and hears of none.
    for (const std::string& line : posted_summary()) EXPECT_EQ(line.rfind("UpdateCID", 0), std::string::npos) << line;

    // The recorded call's end hangs the recording leg up.
    const call_port_functions saved = call_port_hooks;
    static int hung_up;
    hung_up = -1;
    call_port_hooks.hangup = [](int slot, const str&) { hung_up = slot; };
    erase_call_port(recorded);
    call_port_hooks = saved;
    EXPECT_EQ(hung_up, started[0]);
}

TEST_F(recording_leg_test, only_sip_schemes_name_a_recorder)
{
    struct scheme_case {
        const char* target;
        bool recorder;
    } cases[] = {
        {"sip:rec@192.0.2.9", true},    {"sips:rec@192.0.2.9", true}, {"::sip:rec@192.0.2.9", true},
        {"SIP:rec@192.0.2.9", false},   {"rec/sip:a.wav", false},     {"sip", false},
        {"tel:+15550100", false},       {"", false},
    };
    for (const scheme_case& c : cases) EXPECT_EQ(names_sip_recorder(str(c.target)), c.recorder) << c.target;
}

TEST_F(recording_leg_test, a_full_port_table_logs_and_leaves_the_call_alone)
{
    // Every slot but the recorded call's.
    for (int slot = 1; slot < call_leg_slots; slot++) new_port(str("filler"), str(std::to_string(slot).c_str()));
    clear_ctrl_queue();
    system_log_capture log;
    send_command("SetRecording", element("CallID", "rec-a@test") + element("ID", "tape") +
                                     element("RecordFile", "sip:recorder@192.0.2.9"));
    EXPECT_TRUE(call_ports()[recorded].listeners.empty());
    EXPECT_TRUE(call_ports()[recorded].records.empty());
    EXPECT_EQ(log.level_of("Cannot allocate Call-ID ", true), 5);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
