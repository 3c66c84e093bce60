// The media audit and the call limits: a call with RTP flowing is re-armed,
// a silent answered call is hung up with the reason for what it lacked, a
// sox-made busy tone heard on the receive path ends the call as "busy", the
// duration limit marks 580, and the load rule drops one sending call at a
// time above the threshold.
#include "media/ports/media_audit.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "media/codecs/codec.h"
#include "media/codecs/tone_detection.h"
#include "media/ports/rtp_thread.h"
#include "tests/media/codecs/sox_audio.h"
#include "tests/media/ports/port_test_util.h"
#include "tests/media/ports/rtp_receive_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::vector<std::pair<int, std::string>> hangups;

void record_hangup(int slot, const str& reason)
{
    hangups.emplace_back(slot, std::string(reason.get_chars(), reason.length()));
}

class media_audit_test : public port_table_test {
protected:
    void SetUp() override
    {
        port_table_test::SetUp();
        hangups.clear();
        call_port_hooks.hangup = record_hangup;
    }
    void TearDown() override
    {
        call_port_hooks.hangup = nullptr;
        port_table_test::TearDown();
    }
};

TEST_F(media_audit_test, the_audit_re_arms_while_media_flows_and_names_what_was_missing)
{
    const struct {
        const char* name;
        int last_rtp_ago_s;  // -1: never
        bool answered;
        int sent;
        const char* reason;  // nullptr: re-armed, no hang-up
        const char* header;
        const char* email;
    } cases[] = {
        {"media within the period", 3, true, 10, nullptr, "", nullptr},
        {"silent answered call that sent", 30, true, 10, "nomedia", "Preemption;cause=3;text=\"No Media\"", "RTP timeout"},
        {"never received, never sent", -1, true, 0, "oneway", "Preemption;cause=3;text=\"Media Timeout\"",
         "Unconnected call"},
        {"never answered", -1, false, 0, "", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hangups.clear();
        clear_ctrl_queue();
        call_port& port = new_port(str("audit"));
        port.rtp_timeout = 20;
        if (c.last_rtp_ago_s >= 0) {
            port.last_rtp_time = rtimestamp::now();
            port.last_rtp_time += -rtimestamp::s2ticks(c.last_rtp_ago_s);
        }
        if (c.answered) port.connect_time = rtimestamp::now();
        port.tx_packets = c.sent;
        media_audit(port.index);
        if (c.reason == nullptr) {
            EXPECT_TRUE(hangups.empty());
            EXPECT_TRUE(port.rtp_timer.pending());
            // Exactly the time left: 20 s after the last packet.
            EXPECT_EQ(port.rtp_timer.remaining_seconds(), 17);
        } else {
            ASSERT_EQ(hangups.size(), 1u);
            EXPECT_EQ(hangups[0].second, c.reason);
            EXPECT_EQ(port.reason_header, c.header);
            EXPECT_FALSE(port.sending());
        }
        const str messages = posted();
        if (c.email) EXPECT_NE(messages.find(str(c.email)), -1);
        else EXPECT_EQ(messages.find(str("AdminEmail")), -1);
        erase_call_port(port.index);
    }
    // An audit for a slot outside the table changes nothing.
    hangups.clear();
    media_audit(call_leg_slots);
    EXPECT_TRUE(hangups.empty());
}

TEST_F(media_audit_test, a_busy_tone_heard_in_the_received_audio_ends_the_call_as_busy)
{
    using namespace sox_audio;
    set_engine_setting(setting::tone_gain, str("256"));
    forget_tone_gain();
    set_engine_setting(setting::tone_thres, str("50"));
    set_engine_setting(setting::tone_repeat, str("5"));
    call_port& port = new_port(str("busy"));
    allocate_ports(port);
    port.payload_map.add(0, codec_id::pcmu);
    port.tone_detect_on = true;
    port.connect_time = rtimestamp::now();

    std::vector<segment> busy = {silence(1040)};
    for (const segment& step : cadence(tones(480, {{480, -20}, {620, -20}}), 480, 7)) busy.push_back(step);
    const std::string audio = render(busy);
    rtp_peer peer;
    codec coder;
    int sequence = 1;
    for (size_t at = 0; at + 320 <= audio.size(); at += 320, sequence++) {
        peer.send_to(port, rtp_packet_bytes(0, sequence, uint32_t(sequence) * 160, 0x4444,
                                            coder.encode(codec_id::pcmu, str(audio.data() + at, 320))));
        ASSERT_TRUE(deliver_one(port));
    }
    ASSERT_TRUE(port.tones.disconnected());
    EXPECT_EQ(port.rtp_timeout, 0);
    EXPECT_TRUE(port.rtp_timer.pending());
    // The armed audit runs as armed, although RTP is still arriving.
    media_audit(port.index);
    ASSERT_EQ(hangups.size(), 1u);
    EXPECT_EQ(hangups[0].second, "busy");
    EXPECT_EQ(port.reason_header, "Preemption;cause=3;text=\"Busy Tone\"");
    for (setting which : {setting::tone_gain, setting::tone_thres, setting::tone_repeat})
        set_engine_setting(which, str());
    forget_tone_gain();
}

TEST_F(media_audit_test, the_duration_limit_marks_580_before_the_hang_up)
{
    call_port& port = new_port(str("long call"));
    port.duration_text = "Maximum call duration";
    max_duration_expired(port.index);
    ASSERT_EQ(hangups.size(), 1u);
    EXPECT_EQ(hangups[0].second, "duration");
    EXPECT_EQ(port.state_code, 580);
    EXPECT_EQ(port.reason_header, "Preemption;cause=3;text=\"Maximum Call Duration\"");
}

TEST_F(media_audit_test, the_load_rule_drops_one_sending_call_at_a_time)
{
    reset_media_load();
    set_engine_setting(setting::performance_limit, str("80"));
    call_port& quiet = new_port(str("a-quiet"));
    call_port& second = new_port(str("c-second"));
    call_port& first = new_port(str("b-first"));
    second.send_active = true;
    first.send_active = true;
    (void)quiet;

    // Cycles of 10 ms with a given share of work; a 60 ms cycle of work is
    // not counted at all.
    rtimestamp clock = rtimestamp::now();
    auto cycle = [&](int busy_us, int idle_us) REQUIRES(srv_run_mutex) {
        const rtimestamp previous_end = clock;
        clock += int64_t(busy_us) * 1000;
        const rtimestamp wait_start = clock;
        clock += int64_t(idle_us) * 1000;
        performance_statistics(previous_end, wait_start, clock);
    };
    cycle(60000, 0);
    int load = 0;
    int calls = 0;
    get_media_load(load, calls);
    EXPECT_EQ(load, 0);

    // 89 %: below the threshold of 90, nothing happens.
    for (int i = 0; i < 150; i++) cycle(8900, 1100);
    get_media_load(load, calls);
    EXPECT_EQ(load, 89);
    EXPECT_TRUE(hangups.empty());

    EXPECT_EQ(take_media_cpu_usage(), 89);
    // 90 %: once more than a second is counted, the first sending port in
    // Call-ID order goes, and no other within 2 s.
    int cycles = 0;
    while (hangups.empty() && cycles < 300) {
        cycle(9000, 1000);
        cycles++;
    }
    // The first cycle that brings the count past one second.
    EXPECT_EQ(cycles, 101);
    ASSERT_EQ(hangups.size(), 1u);
    EXPECT_EQ(hangups[0], std::make_pair(first.index, std::string("resource")));
    EXPECT_EQ(first.reason_header, "Preemption;cause=3;text=\"Resouce Exhaustion\"");
    get_media_load(load, calls);
    EXPECT_EQ(calls, 3);
    for (int i = 0; i < 200; i++) cycle(9000, 1000);
    EXPECT_EQ(hangups.size(), 1u);
    cycle(9000, 1000);
    ASSERT_EQ(hangups.size(), 2u);
    EXPECT_EQ(hangups[1].first, second.index);

    set_engine_setting(setting::performance_limit, str());
    reset_media_load();
}

}  // namespace

namespace {

// A leg hung up twice is erased by force when the audit comes; the control
// half hears it ended before the slot's DialogEND, as for any other end.
TEST_F(media_audit_test, a_forced_clean_up_reports_the_end_before_freeing_the_slot)
{
    call_port& port = new_port(str("stuck@test"));
    const int slot = port.index;
    port.disconnect_reason = "forced_cleanup";
    clear_ctrl_queue();
    media_audit(slot);
    EXPECT_TRUE(call_ports()[slot].empty());
    const std::string all = std::string(posted().get_chars(), posted().length());
    const size_t hangup = all.find("<sns:DialogHangup><Call-ID>" + std::to_string(slot) +
                                   "</Call-ID><Reason>forced_cleanup</Reason>");
    const size_t end = all.find("<sns:DialogEND><Call-ID>" + std::to_string(slot) + "</Call-ID>");
    ASSERT_NE(hangup, std::string::npos) << all;
    ASSERT_NE(end, std::string::npos) << all;
    EXPECT_LT(hangup, end);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
