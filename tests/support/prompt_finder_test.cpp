// The prompt finder: G.711 at the reference points of its segments and
// through every code, coded prompts found in order with their lengths
// through either law and under noise, call progress, DTMF, fax tones and
// short bursts not taken for prompts, and a capture written as a pcap file
// read back through tshark with a lost packet in it.
#include "tests/support/prompt_finder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "tests/support/network_namespace.h"
#include "tests/support/working_folder.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace prompt_finder;

std::vector<int16_t> silence(int milliseconds)
{
    return std::vector<int16_t>(milliseconds * sample_rate / 1000, 0);
}

std::vector<int16_t> tones(std::initializer_list<int> frequencies, int milliseconds, double level = 6000)
{
    std::vector<int16_t> samples(milliseconds * sample_rate / 1000);
    for (size_t i = 0; i < samples.size(); i++) {
        double v = 0;
        for (int f : frequencies) v += level * std::sin(2 * M_PI * f * double(i) / sample_rate);
        samples[i] = int16_t(std::lround(v));
    }
    return samples;
}

void append(std::vector<int16_t>& to, const std::vector<int16_t>& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

// Through a codec and back, as the caller's phone hears it.
std::vector<int16_t> through_g711(const std::vector<int16_t>& samples, bool ulaw)
{
    std::vector<int16_t> out;
    for (int16_t s : samples) out.push_back(ulaw ? ulaw_to_linear(linear_to_ulaw(s)) : alaw_to_linear(linear_to_alaw(s)));
    return out;
}

TEST(prompt_finder, g711_decodes_the_segment_ends_and_every_code_survives_encoding_its_own_value)
{
    // Values of the G.711 tables: the zero codes, the largest magnitudes and
    // a step in the first segment of each law.
    const struct {
        bool ulaw;
        uint8_t code;
        int linear;
    } points[] = {
        {true, 0xFF, 0},      {true, 0x7F, 0},      {true, 0x80, 32124}, {true, 0x00, -32124},
        {true, 0xFE, 8},      {true, 0x7E, -8},     {false, 0xD5, 8},    {false, 0x55, -8},
        {false, 0xAA, 32256}, {false, 0x2A, -32256}, {false, 0xD4, 24},  {false, 0x54, -24},
    };
    for (const auto& p : points)
        EXPECT_EQ(p.ulaw ? ulaw_to_linear(p.code) : alaw_to_linear(p.code), p.linear)
            << (p.ulaw ? "u-law " : "A-law ") << int(p.code);
    for (int code = 0; code < 256; code++) {
        EXPECT_EQ(linear_to_alaw(alaw_to_linear(uint8_t(code))), code) << "A-law " << code;
        // u-law's negative zero (0x7F) comes back as the positive one.
        if (code != 0x7F) {
            EXPECT_EQ(linear_to_ulaw(ulaw_to_linear(uint8_t(code))), code) << "u-law " << code;
        }
    }
}

TEST(prompt_finder, coded_prompts_are_found_in_order_with_their_lengths_through_either_law_and_under_noise)
{
    std::vector<int16_t> call = silence(200);
    append(call, tone_prompt(0, 600));
    append(call, silence(300));
    append(call, tone_prompt(code_count() - 1, 800));
    append(call, tone_prompt(17, 500));  // straight after the one before
    append(call, silence(400));
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 100);  // about -50 dBFS
    for (int16_t& s : call) s = int16_t(std::clamp(s + noise(random), -32768.0, 32767.0));
    for (bool ulaw : {true, false}) {
        SCOPED_TRACE(ulaw ? "u-law" : "A-law");
        const auto heard = find_prompts(through_g711(call, ulaw));
        ASSERT_EQ(heard.size(), 3u);
        const int codes[] = {0, code_count() - 1, 17}, lengths[] = {600, 800, 500}, starts[] = {200, 1100, 1900};
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(heard[i].code, codes[i]);
            // One 50 ms block either side: a prompt rarely starts on a
            // block edge.
            EXPECT_NEAR(heard[i].length_ms, lengths[i], 100) << i;
            EXPECT_NEAR(heard[i].start_ms, starts[i], 50) << i;
        }
    }
}

TEST(prompt_finder, tones_that_are_not_prompts_are_not_taken_for_one)
{
    const auto [low, high] = code_tones(5);
    const struct {
        const char* what;
        std::vector<int16_t> samples;
    } cases[] = {
        {"ringback 440+480", tones({440, 480}, 2000)},
        {"busy 480+620", tones({480, 620}, 1000)},
        {"DTMF 9 (852+1477)", tones({852, 1477}, 500)},
        {"DTMF D (941+1633)", tones({941, 1633}, 500)},
        {"fax answer 2100", tones({2100}, 2000)},
        {"a code's low tone alone", tones({low}, 1000)},
        {"a code's high tone alone", tones({high}, 1000)},
        {"a code's tones under a loud third tone", tones({low, high, 1000}, 1000)},
        {"a coded burst of 100 ms", tone_prompt(5, 100)},
    };
    for (const auto& c : cases) EXPECT_TRUE(find_prompts(through_g711(c.samples, false)).empty()) << c.what;
}

TEST(prompt_finder, sound_stretches_bridge_pauses_between_words_but_not_between_prompts)
{
    std::vector<int16_t> call = silence(500);
    append(call, tones({500}, 700));
    append(call, silence(300));  // a pause inside a sentence
    append(call, tones({700}, 1000));
    append(call, silence(2000));  // the gap between two prompts
    append(call, tones({600}, 1500, 500));  // quiet (-36 dBFS), but far above the idle noise
    const auto found = sound_stretches(through_g711(call, true));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NEAR(found[0].start_ms, 500, 50);
    EXPECT_NEAR(found[0].length_ms, 2000, 100);
    EXPECT_NEAR(found[1].start_ms, 4500, 50);
    EXPECT_NEAR(found[1].length_ms, 1500, 100);
}

void put(std::string& bytes, uint64_t value, int size, bool big_endian)
{
    for (int i = 0; i < size; i++) {
        const int shift = big_endian ? 8 * (size - 1 - i) : 8 * i;
        bytes += char((value >> shift) & 0xFF);
    }
}

// One Ethernet/IPv4/UDP/RTP record of a pcap file; UDP checksum 0 (none).
std::string rtp_record(int source_port, int destination_port, uint32_t ssrc, int type, int sequence,
                       uint32_t timestamp, const std::string& payload, int at_ms)
{
    std::string rtp;
    put(rtp, 0x80, 1, true);
    put(rtp, type, 1, true);
    put(rtp, sequence, 2, true);
    put(rtp, timestamp, 4, true);
    put(rtp, ssrc, 4, true);
    rtp += payload;
    std::string udp;
    put(udp, source_port, 2, true);
    put(udp, destination_port, 2, true);
    put(udp, 8 + rtp.size(), 2, true);
    put(udp, 0, 2, true);
    udp += rtp;
    std::string ip;
    put(ip, 0x4500, 2, true);
    put(ip, 20 + udp.size(), 2, true);
    put(ip, 0, 4, true);
    put(ip, 0x4011, 2, true);  // TTL 64, UDP
    put(ip, 0, 2, true);
    put(ip, 0x7F000001, 4, true);
    put(ip, 0x7F000001, 4, true);
    uint32_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum += uint8_t(ip[i]) << 8 | uint8_t(ip[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = char(~sum >> 8 & 0xFF);
    ip[11] = char(~sum & 0xFF);
    std::string frame(12, '\0');
    put(frame, 0x0800, 2, true);
    frame += ip + udp;
    std::string record;
    put(record, 1700000000 + at_ms / 1000, 4, false);
    put(record, (at_ms % 1000) * 1000, 4, false);
    put(record, frame.size(), 4, false);
    put(record, frame.size(), 4, false);
    return record + frame;
}

TEST(prompt_finder, the_audio_sent_to_a_port_is_read_from_a_capture_with_a_lost_packet_as_silence_inside_its_prompt)
{
    REQUIRE_PEER("tshark");
    working_folder folder;
    std::vector<int16_t> call = tone_prompt(3, 1000);
    append(call, silence(400));
    append(call, tone_prompt(21, 600));
    std::string pcap;
    put(pcap, 0xA1B2C3D4, 4, false);
    put(pcap, 2, 2, false);
    put(pcap, 4, 2, false);
    put(pcap, 0, 8, false);
    put(pcap, 65535, 4, false);
    put(pcap, 1, 4, false);  // Ethernet
    const int lost = 10;
    for (size_t k = 0; k * 160 < call.size(); k++) {
        std::string pcmu, pcma;
        for (size_t i = k * 160; i < (k + 1) * 160 && i < call.size(); i++) {
            pcmu += char(linear_to_ulaw(call[i]));
            pcma += char(linear_to_alaw(call[i]));
        }
        const int at = int(20 * k);
        if (int(k) != lost) pcap += rtp_record(7002, 7000, 0x1234, 0, int(100 + k), uint32_t(5000 + 160 * k), pcmu, at);
        // The other direction, and a shorter stream of another source to
        // the same port: neither is the port's audio.
        pcap += rtp_record(7000, 7002, 0x9999, 8, int(k), uint32_t(160 * k), pcma, at);
        if (k < 5) pcap += rtp_record(7004, 7000, 0x5555, 8, int(k), uint32_t(160 * k), pcma, at);
    }
    std::ofstream(folder.folder.string() + "/call.pcap", std::ios::binary) << pcap;

    const std::vector<int16_t> audio = rtp_audio(folder.folder.string() + "/call.pcap", 7000);
    ASSERT_EQ(audio.size(), call.size());
    for (int i = lost * 160; i < (lost + 1) * 160; i++) ASSERT_EQ(audio[i], 0) << i;
    EXPECT_EQ(audio[lost * 160 - 1], ulaw_to_linear(linear_to_ulaw(call[lost * 160 - 1])));
    const auto heard = find_prompts(audio);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].code, 3);
    EXPECT_EQ(heard[1].code, 21);
    EXPECT_TRUE(rtp_audio(folder.folder.string() + "/call.pcap", 7010).empty());
}

TEST(prompt_finder, a_set_of_named_prompts_writes_8khz_mono_files_and_names_what_was_heard)
{
    REQUIRE_PEER("sox");
    working_folder folder;
    tone_prompt_set set;
    ASSERT_TRUE(set.add(folder.folder.string() + "/audio_en", "aa_welcome_auto"));
    ASSERT_TRUE(set.add(folder.folder.string() + "/audio_en", "aa_enter_extension_number", 1200));
    const std::string file = folder.folder.string() + "/audio_en/aa_enter_extension_number.wav";
    std::string info;
    for (const char* option : {"-r", "-c", "-b", "-D"}) info += command_output("sox --i " + std::string(option) + " " + file);
    EXPECT_EQ(info, "8000\n1\n16\n1.200000\n");
    std::vector<int16_t> played = silence(100);
    std::ifstream wav(folder.folder.string() + "/audio_en/aa_enter_extension_number.wav", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
    for (size_t at = 44; at + 1 < bytes.size(); at += 2)
        played.push_back(int16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8));
    append(played, tone_prompt(code_count() - 1, 500));
    EXPECT_EQ(set.names(find_prompts(played)), (std::vector<std::string>{"aa_enter_extension_number", "?"}));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
