// Digits a peer sent by INFO, passed on to the port the call joins it to as
// that port's peer takes digits: as an RFC 4733 event in its stream, read
// back on loopback, or by INFO through the leg's hook.
#include "media/ports/dtmf_forwarding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/audio/g711.h"
#include "media/ports/rtp_sending.h"
#include "tests/media/ports/rtp_test_util.h"

namespace {

using dtmf_forwarding_test = rtp_sender_test;

std::vector<std::string>& info_sent()
{
    static std::vector<std::string> sent;
    return sent;
}

void record_info(int slot, char digit)
{
    info_sent().push_back(std::to_string(slot) + ":" + std::string(1, digit));
}

TEST_F(dtmf_forwarding_test, an_info_digit_becomes_an_event_or_an_info_as_the_other_peer_takes_digits)
{
    port_info_hooks.send_info_dtmf = record_info;
    const struct {
        const char* name;
        bool dtmf_info;        // the other peer was told to take digits by INFO
        bool telephone_event;  // it offered telephone-event
        bool pass_through;     // it relays the caller's packets unchanged
        bool as_event;
    } cases[] = {
        {"telephone-event negotiated", false, true, false, true},
        {"telephone-event, packets relayed unchanged", false, true, true, true},
        {"told to take INFO", true, true, false, false},
        {"no telephone-event", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        info_sent().clear();
        loopback_peer peer;
        call_port& other = sender("other", codec_id::pcmu, 20, peer);
        if (!c.telephone_event) {
            other.payload_map.clear();
            other.payload_map.add(0, codec_id::pcmu);
        }
        other.dtmf_info = c.dtmf_info;
        const str voice(char(0x70), samples_per_frame);
        call_port& caller = new_port(str("caller"), str("caller-tag"));
        caller.add_destination(other.index);
        other.append_frame(caller.index, obuf_kind::relay, codec_id::pcmu, voice);
        start_sending(other);
        other.append_frame(caller.index, obuf_kind::relay, codec_id::pcmu, voice);
        tick();
        peer.take_rtp(1000);

        if (c.pass_through) other.pt_mode = 1;
        // Event 5, as the INFO's "Signal=5" gives it.
        caller.forward_info_digit(5);
        tick(6);
        const std::vector<rtp_packet> packets = peer.take_rtp(c.as_event ? 1000 : 100);
        int events = 0;
        for (const rtp_packet& packet : packets) {
            if (packet.payload_type != 101) continue;
            events++;
            EXPECT_EQ(static_cast<unsigned char>(packet.payload[0]), 5);
        }
        if (c.as_event) {
            EXPECT_GE(events, 3);
            EXPECT_TRUE(info_sent().empty());
        } else {
            EXPECT_EQ(events, 0);
            EXPECT_EQ(info_sent(), std::vector<std::string>{std::to_string(other.index) + ":5"});
        }
        stop_clock();
        free_all();
    }
    port_info_hooks.send_info_dtmf = nullptr;
}

}  // namespace
