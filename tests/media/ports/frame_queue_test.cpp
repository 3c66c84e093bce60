// The frame queues of a port: ordered insert across the wrap of the RTP
// clock, the 15-frame bound, the telephone-event frame, the keyed queues of
// a port and the received-audio ring.
#include "media/ports/frame_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "media/ports/call_port.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

str frame_of(int n)
{
    return str(n, 0);
}

// The timestamps of the queued frames, oldest first, taken out the way the
// sender takes them.
std::vector<int32_t> drain(outgoing_buffer& queue)
{
    std::vector<int32_t> order;
    while (queue.out_size() > 0) {
        order.push_back(queue.frame_timestamps[queue.read_index]);
        queue.read_index = (queue.read_index + 1) % frame_ring_slots;
    }
    return order;
}

struct insert_case {
    const char* name;
    std::vector<int32_t> inserted;
    std::vector<int32_t> leaving;
};

TEST(frame_queue, ordered_insert_leaves_in_clock_order)
{
    const int32_t before_wrap = static_cast<int32_t>(0xFFFFFFB0u);  // 80 samples before the wrap
    const insert_case cases[] = {
        {"out of order", {160, 0, 80}, {0, 80, 160}},
        {"in order", {0, 80, 160}, {0, 80, 160}},
        {"across the wrap", {0, before_wrap}, {before_wrap, 0}},
        {"older than all still goes in", {800, 880, 80}, {80, 800, 880}},
        {"duplicates kept", {80, 80, 0}, {0, 80, 80}},
    };
    for (const insert_case& c : cases) {
        SCOPED_TRACE(c.name);
        outgoing_buffer queue;
        for (int32_t stamp : c.inserted) EXPECT_TRUE(queue.insert_frame(3, stamp, frame_of(stamp)));
        EXPECT_EQ(drain(queue), c.leaving);
    }
}

TEST(frame_queue, equal_timestamp_inserted_later_leaves_first)
{
    outgoing_buffer queue;
    queue.insert_frame(3, 80, str("first"));
    queue.insert_frame(3, 80, str("second"));
    EXPECT_EQ(queue.frames[queue.read_index], "second");
}

TEST(frame_queue, fifteen_frames_at_most_wherever_the_ring_stands)
{
    for (int start : {0, 7, 15}) {
        SCOPED_TRACE(start);
        outgoing_buffer queue;
        queue.read_index = queue.write_index = start;
        for (int i = 0; i < frame_ring_capacity; i++) EXPECT_TRUE(queue.insert_frame(0, i * 80, frame_of(i)));
        EXPECT_FALSE(queue.insert_frame(0, 9999, frame_of(99)));
        EXPECT_FALSE(queue.append_frame(0, frame_of(99)));
        EXPECT_EQ(queue.out_size(), 15);
        std::vector<int32_t> expected;
        for (int i = 0; i < frame_ring_capacity; i++) expected.push_back(i * 80);
        EXPECT_EQ(drain(queue), expected);
    }
}

TEST(frame_queue, append_continues_from_the_slot_before_the_write_position)
{
    outgoing_buffer queue;
    queue.insert_frame(0, 4000, str("a"));
    queue.insert_frame(0, 4080, str("b"));
    queue.out_clear();
    // Emptied, not reset: the write position is back at 0, so the next
    // stamp follows slot 15's, whatever that holds.
    EXPECT_EQ(queue.out_size(), 0);
    EXPECT_TRUE(queue.append_frame(0, str("c")));
    EXPECT_EQ(queue.frame_timestamps[0], queue.frame_timestamps[15] + 80);

    outgoing_buffer running;
    running.insert_frame(0, 4000, str("a"));
    running.insert_frame(0, 4080, str("b"));
    running.read_index = running.write_index;  // taken out by the sender
    EXPECT_TRUE(running.append_frame(0, str("c")));
    EXPECT_EQ(running.frame_timestamps[2], 4160);
    // Wraps with the 32-bit clock instead of overflowing.
    outgoing_buffer wrapping;
    wrapping.insert_frame(0, static_cast<int32_t>(0xFFFFFFF0u), str("a"));
    wrapping.append_frame(0, str("b"));
    EXPECT_EQ(wrapping.frame_timestamps[1], 0x40);
}

TEST(frame_queue, event_frame_replaces_what_waits)
{
    outgoing_buffer queue;
    for (int i = 0; i < 10; i++) queue.insert_frame(3, i * 80, frame_of(i));
    queue.set_oob(12345, str(1, 2, 3, 4), 11);
    EXPECT_EQ(queue.out_size(), 1);
    EXPECT_EQ(queue.read_index, 0);
    EXPECT_EQ(queue.frames[0], str(1, 2, 3, 4) + str(static_cast<unsigned char>(11), 1));
    EXPECT_EQ(queue.frame_codecs[0], telephone_event_codec);
    EXPECT_EQ(queue.frame_timestamps[0], 12345);
}

TEST(frame_queue, keep_newest_trims_to_one_packet)
{
    outgoing_buffer queue;
    queue.read_index = queue.write_index = 12;
    for (int i = 0; i < 9; i++) queue.insert_frame(0, i * 80, frame_of(i));
    queue.keep_newest(2);
    EXPECT_EQ(drain(queue), (std::vector<int32_t>{560, 640}));
    outgoing_buffer short_queue;
    short_queue.insert_frame(0, 0, frame_of(0));
    short_queue.keep_newest(2);
    EXPECT_EQ(short_queue.out_size(), 1);
}

TEST(frame_queue, reset_frees_the_key_and_drops_the_audio)
{
    outgoing_buffer queue;
    queue.source_port = 4;
    queue.source_kind = obuf_kind::relay;
    queue.voice = false;
    queue.insert_frame(0, 0, str("caller audio"));
    queue.reset();
    EXPECT_TRUE(queue.is_free());
    EXPECT_EQ(queue.source_kind, -1);
    EXPECT_TRUE(queue.voice);
    EXPECT_EQ(queue.out_size(), 0);
    for (const str& frame : queue.frames) EXPECT_TRUE(frame.empty());
}

// The keyed queues of a record.
TEST(port_frame_queues, keys_take_the_two_queues_and_a_third_is_dropped)
{
    call_port port;
    port.attach_obuf(7, obuf_kind::relay);
    port.attach_obuf(9, obuf_kind::listen);
    EXPECT_EQ(port.find_obuf(7, obuf_kind::relay), 0);
    EXPECT_EQ(port.find_obuf(9, obuf_kind::listen), 1);
    EXPECT_EQ(port.find_obuf(7, obuf_kind::listen), -1);

    port.attach_obuf(11, obuf_kind::relay);
    EXPECT_EQ(port.find_obuf(11, obuf_kind::relay), -1);
    port.insert_frame(11, obuf_kind::relay, 3, 0, str("lost"));
    port.append_frame(11, obuf_kind::relay, 0, str("lost"));
    EXPECT_EQ(port.obuf[0].out_size() + port.obuf[1].out_size(), 0);

    port.insert_frame(7, obuf_kind::relay, 3, 160, str("b"));
    port.insert_frame(7, obuf_kind::relay, 3, 80, str("a"));
    port.append_frame(9, obuf_kind::listen, 0, str("tap"));
    EXPECT_EQ(port.obuf[0].out_size(), 2);
    EXPECT_EQ(port.obuf[1].out_size(), 1);

    port.clear_jitter(7, obuf_kind::relay);
    EXPECT_EQ(port.obuf[0].out_size(), 0);
    EXPECT_EQ(port.find_obuf(7, obuf_kind::relay), 0);

    // A freed queue goes to the next key, emptied of what it held.
    port.append_frame(9, obuf_kind::listen, 0, str("more"));
    port.detach_obuf(7, obuf_kind::relay);
    port.attach_obuf(11, obuf_kind::relay);
    EXPECT_EQ(port.find_obuf(11, obuf_kind::relay), 0);
    EXPECT_EQ(port.obuf[0].out_size(), 0);
    port.set_oob(11, obuf_kind::relay, 400, str(0, 0, 1, 144), 5);
    EXPECT_EQ(port.obuf[0].out_size(), 1);
    EXPECT_EQ(port.obuf[1].out_size(), 2);
    port.detach_obuf(42, obuf_kind::relay);  // no such key: nothing
    EXPECT_EQ(port.find_obuf(9, obuf_kind::listen), 1);
}

TEST(port_frame_queues, received_ring_holds_fifteen_pieces)
{
    call_port port;
    EXPECT_TRUE(port.pop_received().empty());
    for (int i = 0; i < 20; i++) port.push_received(frame_of(i));
    EXPECT_EQ(port.rec_size(), 15);
    for (int i = 0; i < 15; i++) EXPECT_EQ(port.pop_received(), frame_of(i));
    EXPECT_TRUE(port.pop_received().empty());
    EXPECT_EQ(port.rec_size(), 0);

    port.rec_write = 16;  // a position that cannot be: the piece is refused
    port.push_received(str("x"));
    EXPECT_EQ(port.rec_write, 16);
}

TEST(port_frame_queues, received_pieces_wait_for_a_cushion_again_after_the_ring_ran_dry)
{
    call_port port;
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        for (int i = 0; i + 1 < call_port::rec_cushion_frames; i++) {
            port.push_received(frame_of(i));
            EXPECT_TRUE(port.pop_received().empty());
        }
        port.push_received(frame_of(99));
        // Full cushion: the oldest comes out first and the rest follow,
        // one a tick, even while fewer than the cushion wait.
        for (int i = 0; i + 1 < call_port::rec_cushion_frames; i++) EXPECT_EQ(port.pop_received(), frame_of(i));
        EXPECT_EQ(port.pop_received(), frame_of(99));
        EXPECT_TRUE(port.pop_received().empty());
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
