// The 10 ms frame producer: the untouched single source, underflow, codec
// changes, the saturating mix of two queues, what a listener hears and the
// end of a play list that never started.
#include "media/ports/frame_producer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "media/audio/g711.h"
#include "tests/media/ports/port_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using frame_producer_test = port_table_test;

str linear_frame(int16_t value)
{
    str frame;
    for (int i = 0; i < samples_per_frame; i++) frame.append(&value, 2);
    return frame;
}

int16_t sample(const str& frame, int i)
{
    int16_t value;
    std::memcpy(&value, frame.get_bytes() + 2 * i, 2);
    return value;
}

TEST_F(frame_producer_test, a_single_source_passes_untouched_or_is_transcoded)
{
    init_codec_names();
    const str ulaw(char(0x23), samples_per_frame);
    struct producer_case {
        const char* name;
        bool queued;
        int wanted;
        str expected;
        int lost;
    };
    const producer_case cases[] = {
        {"same codec", true, codec_id::pcmu, ulaw, 0},
        {"other codec", true, codec_id::pcma, alaw_encode(ulaw_decode(ulaw)), 0},
        {"empty queue", false, codec_id::pcma, alaw_encode(linear_frame(0)), 1},
    };
    for (const producer_case& c : cases) {
        SCOPED_TRACE(c.name);
        call_port& port = new_port(str(c.name));
        port.attach_obuf(3, obuf_kind::relay);
        if (c.queued) port.append_frame(3, obuf_kind::relay, codec_id::pcmu, ulaw);
        EXPECT_EQ(port.get_10ms(c.wanted), c.expected);
        EXPECT_EQ(port.rx_lost, c.lost);
        EXPECT_EQ(port.obuf[0].out_size(), 0);
        erase_call_port(port.index);
    }
}

TEST_F(frame_producer_test, two_queues_are_summed_within_the_ports_range)
{
    struct mix_case {
        int16_t a;
        int16_t b;
        bool second_queued;
        int16_t expected;
    };
    for (const mix_case& c : {mix_case{30000, 10000, true, 32767}, mix_case{-30000, -10000, true, -32767},
                              mix_case{1200, -200, true, 1000}, mix_case{1200, 0, false, 1200}}) {
        SCOPED_TRACE(c.expected);
        call_port& port = new_port(str("mix"));
        port.attach_obuf(3, obuf_kind::relay);
        port.attach_obuf(4, obuf_kind::conference);
        port.append_frame(3, obuf_kind::relay, codec_id::linear, linear_frame(c.a));
        if (c.second_queued) port.append_frame(4, obuf_kind::conference, codec_id::linear, linear_frame(c.b));
        const str mixed = port.get_10ms(codec_id::linear);
        ASSERT_EQ(mixed.length(), linear_frame_bytes);
        for (int i = 0; i < samples_per_frame; i++) ASSERT_EQ(sample(mixed, i), c.expected);
        // An empty queue beside another one is silence, not a loss.
        EXPECT_EQ(port.rx_lost, 0);
        erase_call_port(port.index);
    }
}

TEST_F(frame_producer_test, a_listener_hears_what_the_port_sends_and_receives)
{
    call_port& port = new_port(str("monitored"));
    call_port& listener = new_port(str("listener"));
    port.attach_obuf(3, obuf_kind::relay);
    port.add_listener(listener.index);
    port.append_frame(3, obuf_kind::relay, codec_id::linear, linear_frame(2000));
    for (int i = 0; i < call_port::rec_cushion_frames; i++) port.push_received(linear_frame(1000));
    // A listener keeps the frame from passing untouched: it is mixed.
    EXPECT_EQ(port.get_10ms(codec_id::pcmu), ulaw_encode(linear_frame(2000)));
    const int queue = listener.find_obuf(port.index, obuf_kind::listen);
    ASSERT_GE(queue, 0);
    const outgoing_buffer& heard = listener.obuf[queue];
    ASSERT_EQ(heard.out_size(), 1);
    EXPECT_EQ(heard.frame_codecs[heard.read_index], codec_id::linear);
    EXPECT_EQ(heard.frames[heard.read_index], linear_frame(3000));
}

TEST_F(frame_producer_test, a_play_list_that_failed_to_start_reports_its_end_once)
{
    for (const bool alert : {true, false}) {
        SCOPED_TRACE(alert);
        clear_ctrl_queue();
        call_port& port = new_port(str("prompt"));
        port.play_list_text = "welcome goodbye";
        port.play_failed = true;
        port.play_alert = alert;
        port.get_10ms(codec_id::pcmu);
        port.get_10ms(codec_id::pcmu);
        const str messages = posted();
        const str expected = str::sprintf("<sns:DialogEOF><Call-ID>%d</Call-ID><File>welcome goodbye</File>"
                                          "</sns:DialogEOF>",
                                          str::make_arg(port.index));
        EXPECT_EQ(messages.find(expected) >= 0, alert);
        EXPECT_FALSE(port.play_failed);
        erase_call_port(port.index);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
