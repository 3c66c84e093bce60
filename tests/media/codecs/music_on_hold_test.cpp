// Music on hold: RTP streams shared by their listeners through one ring,
// the senders a stream takes, the 16-bit wrap of the ring positions, and
// file sources that every caller hears at the same place.
#include "media/codecs/music_on_hold.h"

#include <gtest/gtest.h>

#include "media/codecs/codec_table.h"
#include "media/audio/g711.h"
#include "media/audio/wav_format.h"
#include "runtime/net/ip_address.h"
#include "runtime/sync/mutex.h"
#include "tests/media/codecs/audio_files_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

const ip_port loopback_sender(parse_ip_address(str("127.0.0.1")), 40000);

// An RTP packet of 16-bit big-endian samples (the default codec).
str l16b_packet(uint32_t ssrc, const std::vector<int16_t>& samples)
{
    str packet(str(static_cast<unsigned char>(0x80), static_cast<unsigned char>(96)));
    packet += str(char(0), 6);
    for (int shift = 24; shift >= 0; shift -= 8) packet += char((ssrc >> shift) & 0xFF);
    for (int16_t sample : samples) {
        packet += char(uint16_t(sample) >> 8);
        packet += char(uint16_t(sample) & 0xFF);
    }
    return packet;
}

std::vector<int16_t> counting(int from, int count)
{
    std::vector<int16_t> samples;
    for (int i = 0; i < count; i++) samples.push_back(int16_t(uint16_t(from + i)));
    return samples;
}

class music_on_hold_test : public audio_files_test {
protected:
    void SetUp() override ACQUIRE(srv_run_mutex)
    {
        audio_files_test::SetUp();
        srv_run_mutex.lock();
        init_codec_names();
    }
    void TearDown() override RELEASE(srv_run_mutex)
    {
        moh_clock_ms = saved_clock;
        srv_run_mutex.unlock();
        audio_files_test::TearDown();
    }

    // A stream of its own per test, never bound: on_rtp is fed directly.
    moh_rtp& stream(int port, const char* codec) REQUIRES(srv_run_mutex)
    {
        moh_rtp& entry = moh_rtps()[port];
        entry.port = port;
        entry.set_codec(str(codec));
        return entry;
    }

    int64_t (*saved_clock)() = moh_clock_ms;
};

TEST_F(music_on_hold_test, two_listeners_share_one_stream_each_from_its_own_place)
{
    moh_rtp& music = stream(61001, "pcmu");
    moh_file first;
    first.type = moh_file::rtp_source;
    first.port = 61001;
    first.source = "rtp:61001:pcmu";
    first.restart = true;
    moh_file second = first;

    std::vector<int16_t> sent;
    rtimestamp now = rtimestamp::now();
    for (int p = 0; p < 20; p++) {
        str payload;
        for (int i = 0; i < 160; i++) payload += char(0x80 + ((p * 160 + i) % 100));
        music.on_rtp(l16b_packet(7, {}).leftstr(12) + payload, loopback_sender, now);
        const std::vector<int16_t> decoded = samples_of(ulaw_decode(payload));
        sent.insert(sent.end(), decoded.begin(), decoded.end());
    }
    // Both start half a ring and half a request behind the newest sample.
    const std::vector<int16_t> a = samples_of(first.get_10ms(160));
    const std::vector<int16_t> b = samples_of(second.get_10ms(160));
    const std::vector<int16_t> expected(sent.end() - 512 - 40, sent.end() - 512 + 40);
    EXPECT_EQ(a, expected);
    EXPECT_EQ(b, expected);
    // When the stream stops, listeners repeat the newest sample.
    for (int i = 0; i < 10; i++) first.get_10ms(160);
    EXPECT_EQ(samples_of(first.get_10ms(160)), std::vector<int16_t>(80, sent.back()));
}

TEST_F(music_on_hold_test, the_stream_takes_one_sender_and_only_from_where_it_may)
{
    moh_rtp& music = stream(61002, "");
    const rtimestamp start = rtimestamp::now();
    auto newest = [&]() REQUIRES(srv_run_mutex) {
        moh_rtp::moh_rtps_mutex.lock();
        const int16_t value = music.samples[uint16_t(music.write_position - 1) & 1023];
        moh_rtp::moh_rtps_mutex.unlock();
        return value;
    };
    struct packet_case {
        const char* name;
        uint32_t ssrc;
        const char* sender;
        int ms;
        int16_t heard;
    };
    const packet_case cases[] = {
        {"first sender", 1, "127.0.0.1", 0, 100},
        {"second sender while the first talks", 2, "127.0.0.1", 50, 100},
        {"first again", 1, "127.0.0.1", 60, 300},
        {"second after 100 ms of silence", 2, "127.0.0.1", 161, 400},
        {"not loopback", 2, "192.0.2.9", 170, 400},
        {"IPv6 loopback", 2, "::1", 180, 600},
    };
    int16_t value = 100;
    for (const packet_case& c : cases) {
        SCOPED_TRACE(c.name);
        rtimestamp at = start;
        at += rtimestamp::ms2ticks(c.ms);
        music.on_rtp(l16b_packet(c.ssrc, {value}), ip_port(parse_ip_address(str(c.sender)), 5004), at);
        EXPECT_EQ(newest(), c.heard);
        value = int16_t(value + 100);
    }
    // The music server the source names is heard too.
    music.set_sender(parse_ip_address(str("192.0.2.9")));
    music.on_rtp(l16b_packet(2, {1234}), ip_port(parse_ip_address(str("192.0.2.9")), 5004), start);
    EXPECT_EQ(newest(), 1234);
    // Not RTP version 2, or too short: ignored.
    str wrong = l16b_packet(2, {999});
    wrong.set_at(0, char(0x40));
    music.on_rtp(wrong, loopback_sender, start);
    music.on_rtp(str("\x80\x60"), loopback_sender, start);
    EXPECT_EQ(newest(), 1234);
}

// A listener that keeps pace with the stream hears it without a skip, also
// when the 16-bit positions wrap (every 65536 samples, about 8 s).
TEST_F(music_on_hold_test, a_listener_in_step_hears_every_sample_across_the_wrap)
{
    moh_rtp& music = stream(61003, "l16b");
    int16_t position = 0;
    bool restart = true;
    int next = 0;
    int expected_next = -1;
    const rtimestamp now = rtimestamp::now();
    // A full ring first, so the listener starts inside the stream.
    for (; next < 1040; next += 80) music.on_rtp(l16b_packet(5, counting(next, 80)), loopback_sender, now);
    for (int round = 0; round < 1000; round++) {
        music.on_rtp(l16b_packet(5, counting(next, 80)), loopback_sender, now);
        next += 80;
        const std::vector<int16_t> heard = samples_of(music.get_samples(position, restart, 80));
        restart = false;
        if (expected_next < 0) expected_next = uint16_t(heard.front());
        for (int16_t sample : heard) {
            ASSERT_EQ(uint16_t(sample), uint16_t(expected_next)) << "round " << round;
            expected_next++;
        }
    }
    EXPECT_GT(next, 70000);
}

TEST_F(music_on_hold_test, callers_on_hold_with_one_file_hear_the_same_moment)
{
    // 300 ms of a ramp: sample i is i.
    std::string data;
    for (int16_t i = 0; i < 2400; i++) data.append(reinterpret_cast<const char*>(&i), 2);
    write_bytes("moh.wav", text_of(wav_header(wav_format::pcm, int(data.size()))) + data);
    static int64_t clock_ms = 0;
    moh_clock_ms = [] { return clock_ms; };

    moh_file early;
    early.open(str("moh.wav"));
    clock_ms = 1230;
    // Still loading: silence, and the place is chosen once it is in.
    EXPECT_EQ(early.get_10ms(160), str(char(0), 160));
    run_audio_requests();
    EXPECT_EQ(samples_of(early.get_10ms(160))[0], 3 * 80);
    clock_ms = 1240;
    moh_file late;
    late.open(str("moh.wav"));
    run_audio_requests();
    const std::vector<int16_t> from_early = samples_of(early.get_10ms(160));
    EXPECT_EQ(from_early[0], 4 * 80);
    EXPECT_EQ(samples_of(late.get_10ms(160)), from_early);

    // The end wraps to the start without a gap.
    for (int i = 0; i < 25; i++) early.get_10ms(160);
    EXPECT_EQ(samples_of(early.get_10ms(160))[0], 0);

    late.close();
    early.close();
    run_audio_requests();
    // Music stays cached for the next caller on hold.
    EXPECT_EQ(get_cache_filenames(), "moh.wav");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
