// Digits a peer sent by INFO, passed on to the port the call joins it to as
// that port's peer takes digits: as an RFC 4733 event in its stream, read
// back on loopback, or by INFO through the leg's hook.
#include "media/ports/dtmf_forwarding.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "media/audio/g711.h"
#include "media/ports/rtp_destinations.h"
#include "media/ports/rtp_sending.h"
#include "runtime/timer/timeout.h"
#include "tests/media/ports/rtp_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

class dtmf_forwarding_test : public rtp_sender_test {
protected:
    // The caller's port, joined to the other port, which sends on its clock
    // and whose first packets the peer has read.
    call_port& caller_joined_to(call_port& other, loopback_peer& peer) REQUIRES(srv_run_mutex)
    {
        call_port& caller = new_port(str("caller"), str("caller-tag"));
        caller.add_destination(other.index);
        other.append_frame(caller.index, obuf_kind::relay, codec_id::pcmu, str(char(0x70), samples_per_frame));
        start_sending(other);
        tick();
        peer.take_rtp(1000);
        return caller;
    }
};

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

// Runs the engine timers due at the test's clock: the end of an event
// played for an INFO digit and the pause before the next one.
void run_due_timers() REQUIRES(srv_run_mutex)
{
    rtimestamp now;
    int id = 0;
    while (sip_thread_queue.delay(now, id, true) == 0) sip_thread_queue.next();
}

// One RFC 4733 event as the peer tells it apart: by its timestamp; the
// duration its first end packet gave.
struct heard_event {
    uint32_t timestamp;
    int code;
    bool ended;
    int end_duration;
};

// Adds the events of the packets waiting at the peer to those heard.
void hear_events(loopback_peer& peer, std::vector<heard_event>& heard)
{
    for (const rtp_packet& packet : peer.take_rtp()) {
        if (packet.payload_type != 101 || packet.payload.length() < 4) continue;
        const bool end = (static_cast<unsigned char>(packet.payload[1]) & 0x80) != 0;
        if (heard.empty() || heard.back().timestamp != packet.timestamp)
            heard.push_back({packet.timestamp, static_cast<unsigned char>(packet.payload[0]), false, 0});
        EXPECT_EQ(heard.back().code, static_cast<unsigned char>(packet.payload[0]));
        if (end && !heard.back().ended) {
            heard.back().ended = true;
            heard.back().end_duration = (static_cast<unsigned char>(packet.payload[2]) << 8) |
                                        static_cast<unsigned char>(packet.payload[3]);
        }
    }
}

// Digits that come by INFO faster than an event lasts (a phone sends two
// keys 3 ms apart, or the same key again) each go out as an event of their
// own, in order, with a timestamp of its own and its end packets before the
// next one starts: none replaces the one before.
TEST_F(dtmf_forwarding_test, info_digits_in_quick_succession_each_become_an_event_in_order)
{
    port_info_hooks.send_info_dtmf = record_info;
    const struct {
        const char* name;
        std::vector<int> codes;
    } cases[] = {
        {"two keys at once", {3, 4}},
        {"the same key four times", {5, 5, 5, 5}},
        {"star, hash and a digit", {10, 11, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        info_sent().clear();
        loopback_peer peer;
        call_port& other = sender("other", codec_id::pcmu, 20, peer);
        call_port& caller = caller_joined_to(other, peer);

        for (int code : c.codes) caller.forward_info_digit(char(code));
        std::vector<heard_event> heard;
        for (int step = 0; step < 40 * int(c.codes.size()); step++) {
            tick();
            run_due_timers();
            hear_events(peer, heard);
        }
        std::vector<int> codes;
        for (const heard_event& event : heard) {
            codes.push_back(event.code);
            EXPECT_TRUE(event.ended) << event.code;
        }
        EXPECT_EQ(codes, c.codes);
        EXPECT_TRUE(info_sent().empty());
        stop_clock();
        free_all();
    }
    port_info_hooks.send_info_dtmf = nullptr;
}

// A phone may key at once after the answer, before the control half's join
// comes: held until the join, the digits play as events of the far port's
// stream, in order, although that port was not sending yet and the join
// would have it relay the caller's (silent) stream unchanged.
TEST_F(dtmf_forwarding_test, digits_keyed_before_the_join_play_as_events_of_the_far_stream)
{
    port_info_hooks.send_info_dtmf = record_info;
    loopback_peer peer;
    call_port& other = sender("other", codec_id::pcmu, 20, peer);
    call_port& caller = new_port(str("caller"), str("caller-tag"));
    ASSERT_TRUE(caller.analyse_dtmf);
    caller.forward_info_digit(1);
    caller.forward_info_digit(2);
    // The join as the control half's command makes it.
    for (auto [from, to] : {std::pair{&caller, &other}, std::pair{&other, &caller}}) {
        from->add_destination(to->index);
        start_sending(*from);
    }
    determine_pt_mode(caller);
    determine_pt_mode(other);
    EXPECT_EQ(other.pt_mode, 0);
    std::vector<heard_event> heard;
    for (int step = 0; step < 80; step++) {
        tick();
        run_due_timers();
        hear_events(peer, heard);
    }
    std::vector<int> codes;
    for (const heard_event& event : heard) codes.push_back(event.code);
    EXPECT_EQ(codes, (std::vector<int>{1, 2}));
    EXPECT_TRUE(info_sent().empty());
    stop_clock();
    free_all();
    port_info_hooks.send_info_dtmf = nullptr;
}

// The caller's stream keeps coming while its digits play, and a busy
// machine runs the sending clock late while the engine's other timers run:
// still every digit reaches the peer as a whole event of its own (its end
// packets with at least the 160 ms an INFO key stands for), in order, and
// the caller's audio of those moments is not played late after them.
TEST_F(dtmf_forwarding_test, every_info_digit_becomes_a_whole_event_while_the_caller_talks_or_the_clock_runs_late)
{
    port_info_hooks.send_info_dtmf = record_info;
    const struct {
        const char* name;
        int caller_clock_offset;  // the caller's RTP clock against the port's; 0: the caller is silent
        int late_ms;              // how late the sending clock comes to each tick
    } cases[] = {
        {"silent caller, clock on time", 0, 0},
        {"talking caller whose clock is behind the port's", -100000, 0},
        {"talking caller whose clock is ahead of the port's", 100000, 0},
        {"sending clock a quarter second late", 0, 250},
        {"talking caller, sending clock late", -100000, 250},
    };
    const std::vector<int> keyed = {1, 2, 3, 4};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        info_sent().clear();
        loopback_peer peer;
        call_port& other = sender("other", codec_id::pcmu, 20, peer);
        const str voice(char(0x70), samples_per_frame);
        call_port& caller = caller_joined_to(other, peer);

        uint32_t caller_clock = uint32_t(other.tx_timestamp) + uint32_t(c.caller_clock_offset);
        // The first two keys a moment apart, the last two together.
        caller.forward_info_digit(char(keyed[0]));
        tick(3);
        caller.forward_info_digit(char(keyed[1]));
        caller.forward_info_digit(char(keyed[2]));
        caller.forward_info_digit(char(keyed[3]));
        std::vector<heard_event> heard;
        for (int step = 0; step < 200; step++) {
            if (c.late_ms > 0 && step % 10 == 0) {
                manual_time() += rtimestamp::ms2ticks(c.late_ms);
                run_due_timers();
            }
            if (c.caller_clock_offset != 0) {
                other.insert_frame(caller.index, obuf_kind::relay, codec_id::pcmu, int32_t(caller_clock), voice);
                caller_clock += samples_per_frame;
            }
            tick();
            run_due_timers();
            hear_events(peer, heard);
        }
        std::vector<int> codes;
        for (const heard_event& event : heard) {
            codes.push_back(event.code);
            EXPECT_TRUE(event.ended) << event.code;
            EXPECT_GE(event.end_duration, 160 * 8) << event.code;
        }
        EXPECT_EQ(codes, keyed);
        EXPECT_TRUE(info_sent().empty());
        // Once the digits are out the caller's audio flows again, without
        // what it said while they played.
        EXPECT_LE(other.obuf[other.find_obuf(caller.index, obuf_kind::relay)].out_size(), 4);
        stop_clock();
        free_all();
    }
    port_info_hooks.send_info_dtmf = nullptr;
}

// Digits by INFO that come just after the answer, before the call's media
// is joined, reach the far side once it is, in order; stale ones, and those
// a menu took (keyed over its prompt, or followed by one), are never played
// into the call. The control half reads every port's digits all along.
TEST_F(dtmf_forwarding_test, info_digits_before_the_media_join_reach_the_first_destination)
{
    port_info_hooks.send_info_dtmf = record_info;
    enum prompt { none, before_keys, after_keys };
    const struct {
        const char* name;
        int join_after_ms;
        prompt menu;
        std::string reaching;
    } cases[] = {
        {"joined at once", 0, none, "12"},
        {"joined within a second", 900, none, "12"},
        {"joined too late", 1200, none, ""},
        {"keyed over a prompt", 0, before_keys, ""},
        {"a prompt answered them", 0, after_keys, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        info_sent().clear();
        loopback_peer peer;
        call_port& other = sender("other", codec_id::pcmu, 20, peer);
        other.payload_map.clear();
        other.payload_map.add(0, codec_id::pcmu);
        call_port& caller = new_port(str("caller"), str("caller-tag"));
        ASSERT_TRUE(caller.analyse_dtmf);
        if (c.menu == before_keys) caller.set_play_file(str("menu-prompt"), false);
        caller.forward_info_digit(1);
        caller.forward_info_digit(2);
        if (c.menu == before_keys) caller.set_play_file(str(), false);
        if (c.menu == after_keys) caller.set_play_file(str("menu-prompt"), false);
        EXPECT_TRUE(info_sent().empty());
        manual_time() += rtimestamp::ms2ticks(c.join_after_ms);
        caller.add_destination(other.index);
        std::vector<std::string> expected;
        for (char digit : c.reaching) expected.push_back(std::to_string(other.index) + ":" + digit);
        EXPECT_EQ(info_sent(), expected);
        // Held digits go once; a digit after the join goes on at once.
        caller.add_destination(other.index);
        caller.forward_info_digit(3);
        expected.push_back(std::to_string(other.index) + ":3");
        EXPECT_EQ(info_sent(), expected);
        stop_clock();
        free_all();
    }
    port_info_hooks.send_info_dtmf = nullptr;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
