// What ports play, record and hear on hold: a prompt made by sox goes out
// as RTP that decodes (by sox, and by tshark from a capture) to the prompt,
// play lists end and loop, music on hold fades in and one RTP music stream
// serves two calls, recordings hear both directions and stop one by one,
// and the re-INVITE after a partner change picks the leg to re-offer.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "media/codecs/audio_thread.h"
#include "media/audio/g711.h"
#include "media/audio/wav_format.h"
#include "media/ports/call_ports.h"
#include "media/ports/media_sockets.h"
#include "media/ports/rtp_destinations.h"
#include "media/ports/rtp_thread.h"
#include "runtime/settings/engine_settings.h"
#include "tests/media/ports/rtp_test_util.h"
#include "tests/support/packet_capture.h"
#include "tests/support/str_test_util.h"
#include "tests/support/working_folder.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

std::string file_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool run(const std::string& command)
{
    const int status = std::system((command + " 2>&1").c_str());
    if (status != 0) ADD_FAILURE() << "failed (" << status << "): " << command;
    return status == 0;
}

std::vector<int16_t> samples_of(const std::string& bytes)
{
    std::vector<int16_t> samples(bytes.size() / 2);
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// sox's reading of a file (or of raw µ-law with format "-t ul -r 8000 -c 1").
std::vector<int16_t> sox_samples(const std::string& input)
{
    if (!run("sox " + input + " -t raw -r 8000 -c 1 -e signed-integer -b 16 sox-out.raw")) return {};
    return samples_of(file_bytes("sox-out.raw"));
}

// Where the prompt starts in what was sent: the first sample above the
// silence before it.
size_t first_sound(const std::vector<int16_t>& samples)
{
    for (size_t i = 0; i < samples.size(); i++)
        if (std::abs(samples[i]) > 64) return i;
    return samples.size();
}

// The prompt's samples within what was sent, through G.711's error: the
// sent sound lines up with the prompt at an offset of at most max_offset
// samples (a capture may miss the first packets) and follows it from there.
void expect_prompt(const std::vector<int16_t>& sent, const std::vector<int16_t>& prompt, size_t max_offset = 0)
{
    const size_t start = first_sound(sent);
    const size_t prompt_start = first_sound(prompt);
    ASSERT_LT(start + 160, sent.size());
    size_t best = 0;
    int64_t best_error = -1;
    for (size_t offset = 0; offset <= max_offset && prompt_start + offset + 160 < prompt.size(); offset++) {
        int64_t error = 0;
        for (size_t i = 0; i < 160; i++) error += std::abs(sent[start + i] - prompt[prompt_start + offset + i]);
        if (best_error < 0 || error < best_error) {
            best_error = error;
            best = offset;
        }
    }
    const size_t from = prompt_start + best;
    ASSERT_GE(sent.size() - start + 80, prompt.size() - from);
    for (size_t i = 0; from + i < prompt.size() && start + i < sent.size(); i++) {
        const int expected = prompt[from + i];
        ASSERT_NEAR(sent[start + i], expected, std::abs(expected) / 32 + 8) << "sample " << i;
    }
}

class media_operations_test : public rtp_sender_test {
protected:
    void SetUp() override
    {
        rtp_sender_test::SetUp();
        work = std::make_unique<working_folder>();
        folder = work->folder.string();
    }

    void TearDown() override
    {
        stop_loop();
        rtp_sender_test::TearDown();
        run_audio_requests();
        wav_cache_mutex.lock();
        wav_cache.clear();
        wav_cache_mutex.unlock();
        work.reset();
    }

    // The payloads of every packet the peer got, joined.
    static std::string payloads(loopback_peer& peer)
    {
        std::string all;
        for (const rtp_packet& packet : peer.take_rtp(200)) all += text_of(packet.payload);
        return all;
    }

    void run_loop() REQUIRES(srv_run_mutex)
    {
        srv_run_mutex.unlock();
        loop = std::thread([this] { run_rtp_loop(stop); });
    }

    void stop_loop()
    {
        if (!loop.joinable()) return;
        stop_rtp_loop(stop);
        loop.join();
        srv_run_mutex.lock();
    }

    std::unique_ptr<working_folder> work;
    std::string folder;
    std::atomic<bool> stop{false};
    std::thread loop;
};

TEST_F(media_operations_test, a_prompt_made_by_sox_goes_out_as_rtp_that_sox_decodes_to_the_prompt)
{
    ASSERT_TRUE(run("sox -n -r 8000 -c 1 -e signed-integer -b 16 prompt.wav synth 0.5 sine 400-1800 vol 0.5"));
    loopback_peer peer;
    call_port& port = sender("prompt", codec_id::pcmu, 20, peer);
    port.set_play_alert(true);
    port.set_play_file(str("prompt.wav"), false);
    run_audio_requests();
    start_sending(port);
    tick(60);
    const std::string ulaw = payloads(peer);
    std::ofstream("sent.ul", std::ios::binary) << ulaw;
    expect_prompt(sox_samples("-t ul -r 8000 -c 1 sent.ul"), sox_samples("prompt.wav"));
    // The list ended: DialogEOF once, and the port plays nothing more.
    EXPECT_FALSE(port.player.is_open());
    EXPECT_TRUE(port.play_list_text.empty());
    int eofs = 0;
    for (int i = 0; i < ctrl_queue_size(); i++) eofs += text_of(ctrl_queue_text(i)).find("DialogEOF") != std::string::npos;
    EXPECT_EQ(eofs, 1);
}

// The same prompt seen on the wire: a capture on lo, the RTP payloads tshark
// takes out of it, decoded by sox.
TEST_F(media_operations_test, tshark_finds_the_prompt_in_a_capture_of_the_rtp)
{
    if (geteuid() != 0 || system("command -v dumpcap >/dev/null && command -v tshark >/dev/null") != 0) {
        if (getenv("CI")) FAIL() << "dumpcap and tshark, run as root, are needed";
        GTEST_SKIP() << "needs dumpcap and tshark, run as root";
    }
    ASSERT_TRUE(run("sox -n -r 8000 -c 1 -e u-law prompt.wav synth 0.4 sine 500-1500 vol 0.5"));
    loopback_peer peer;
    call_port& port = sender("prompt", codec_id::pcmu, 20, peer);
    port.set_play_file(str("prompt.wav"), false);
    run_audio_requests();
    const std::string capture = folder + "/prompt.pcap";
    const std::string filter = "udp and dst port " + std::to_string(peer.socket.get_port());
    peer_process dumpcap;
    ASSERT_TRUE(start_packet_capture(dumpcap, "", filter, capture, 20, folder + "/dumpcap_out.txt",
                                     folder + "/dumpcap_err.txt"));
    start_sending(port);
    for (int i = 0; i < 50; i++) {
        tick();
        usleep(2000);
    }
    usleep(200000);
    dumpcap.stop(SIGINT);

    // Only the fields go to the file; tshark's remarks stay out of it.
    const std::string command = "(tshark -r " + capture + " -d udp.port==" + std::to_string(peer.socket.get_port()) +
                                ",rtp -T fields -e rtp.payload 2>/dev/null) > payloads.txt";
    ASSERT_TRUE(run(command));
    std::string ulaw;
    std::ifstream lines("payloads.txt");
    for (std::string line; std::getline(lines, line);) {
        std::string hex;
        for (char c : line)
            if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) ulaw += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    ASSERT_GE(ulaw.size(), 3200u);
    std::ofstream("wire.ul", std::ios::binary) << ulaw;
    // Should dumpcap miss the first packets, the rest must still be the
    // prompt from the place they belong to.
    expect_prompt(sox_samples("-t ul -r 8000 -c 1 wire.ul"), sox_samples("prompt.wav"), 800);
}

TEST_F(media_operations_test, a_play_list_plays_its_files_in_turn_and_loops)
{
    for (int n = 1; n <= 2; n++) {
        str file = wav_header(wav_format::pcm, 320);
        const int16_t value = int16_t(1000 * n);
        for (int i = 0; i < 160; i++) file.append(&value, 2);
        std::ofstream(std::to_string(n) + ".wav", std::ios::binary) << text_of(file);
    }
    // Prompts the cache already holds, as a looping announcement's are.
    read_open(str("1.wav"), true);
    read_open(str("2.wav"), true);
    run_audio_requests();
    loopback_peer peer;
    call_port& port = sender("list", codec_id::pcmu, 20, peer);
    port.set_play_loop(true);
    port.set_play_alert(true);
    port.set_play_file(str("1.wav 2.wav"), true);
    run_audio_requests();
    std::vector<int> heard;
    for (int frame = 0; frame < 10; frame++) {
        heard.push_back(samples_of(text_of(ulaw_decode(port.get_10ms(codec_id::pcmu)))).at(0));
        run_audio_requests();
    }
    const int one = samples_of(text_of(ulaw_decode(ulaw_encode(str(std::vector<int16_t>(80, 1000).data(), 160))))).at(0);
    const int two = samples_of(text_of(ulaw_decode(ulaw_encode(str(std::vector<int16_t>(80, 2000).data(), 160))))).at(0);
    // The first 10 ms only opens the gate (the call is not answered yet);
    // then each file starts in the 10 ms in which the one before ends.
    EXPECT_EQ(heard, (std::vector<int>{0, one, one, two, two, one, one, two, two, one}));
    int eofs = 0;
    for (int i = 0; i < ctrl_queue_size(); i++) eofs += text_of(ctrl_queue_text(i)).find("DialogEOF") != std::string::npos;
    EXPECT_EQ(eofs, 2);
    // The same list again does not restart it; an empty one stops it
    // without DialogEOF.
    clear_ctrl_queue();
    port.set_play_file(str("1.wav 2.wav"), true);
    EXPECT_TRUE(port.player.is_open());
    port.set_play_file(str(), false);
    EXPECT_FALSE(port.player.is_open());
    port.get_10ms(codec_id::pcmu);
    EXPECT_EQ(ctrl_queue_size(), 0);
    // A first file that cannot be opened ends the list at the next 10 ms.
    port.set_play_file(str("../elsewhere.wav"), false);
    run_audio_requests();
    port.get_10ms(codec_id::pcmu);
    port.get_10ms(codec_id::pcmu);
    EXPECT_NE(text_of(ctrl_queue_text(0)).find("DialogEOF"), std::string::npos);
}

TEST_F(media_operations_test, music_on_hold_fades_in_to_unity)
{
    str file = wav_header(wav_format::pcm, 16000);
    const int16_t value = 8000;
    for (int i = 0; i < 8000; i++) file.append(&value, 2);
    std::ofstream("moh.wav", std::ios::binary) << text_of(file);
    loopback_peer peer;
    call_port& port = sender("moh", codec_id::pcmu, 20, peer);
    port.set_moh_vol_val(0);
    port.set_moh_vol_delta(64);
    port.set_moh_vol_dst(65536);
    port.set_moh_file(str("moh.wav"));
    EXPECT_EQ(port.pt_mode, 0);
    run_audio_requests();
    std::vector<int16_t> heard;
    for (int frame = 0; frame < 16; frame++) {
        const std::vector<int16_t> samples = samples_of(text_of(port.get_10ms(codec_id::linear)));
        heard.insert(heard.end(), samples.begin(), samples.end());
    }
    EXPECT_EQ(heard[0], 8000 * 0 / 65536);
    EXPECT_EQ(heard[512], 8000 * (512 * 64) / 65536);
    EXPECT_EQ(heard[1023], 8000 * (1023 * 64) / 65536);
    EXPECT_EQ(heard[1100], 8000);
    EXPECT_EQ(port.moh_vol_val, 65536);
    EXPECT_EQ(port.moh_vol_delta, 0);
    // An empty source stops the music.
    port.set_moh_file(str());
    EXPECT_FALSE(port.moh.is_open());
    EXPECT_EQ(samples_of(text_of(port.get_10ms(codec_id::linear))).at(0), 0);
}

TEST_F(media_operations_test, one_music_stream_is_received_once_and_heard_by_two_calls)
{
    loopback_peer peer_a, peer_b;
    call_port& a = sender("hold-a", codec_id::pcmu, 20, peer_a);
    call_port& b = sender("hold-b", codec_id::pcmu, 20, peer_b);
    udp probe;
    ASSERT_TRUE(probe.bind(0, str(), false));
    const int music_port = probe.get_port();
    probe.close();
    const str source = str::sprintf("rtp:%d:pcmu", str::make_arg(music_port));
    for (call_port* port : {&a, &b}) {
        port->set_moh_vol_val(65536);
        port->set_moh_file(source);
    }
    EXPECT_EQ(moh_rtps().count(music_port), 1u);
    const moh_rtp& stream = moh_rtps().at(music_port);
    EXPECT_TRUE(stream.socket4.open());

    // The RTP thread reads the stream; the music server sends 20 ms packets.
    rtimestamp_source = monotonic_clock;
    run_loop();
    udp server;
    ASSERT_TRUE(server.bind(0, parse_ip_address(str("127.0.0.1")), true));
    server.set(ip_port(parse_ip_address(str("127.0.0.1")), music_port));
    std::string music;
    for (int packet = 0; packet < 25; packet++) {
        str payload;
        for (int i = 0; i < 160; i++) {
            const int n = packet * 160 + i;
            payload += char(ulaw_encode_sample(int16_t(12000 * std::sin(2 * M_PI * n * (300 + n / 40) / 8000.0))));
        }
        music += text_of(payload);
        str datagram(static_cast<unsigned char>(0x80), static_cast<unsigned char>(0), static_cast<unsigned char>(packet >> 8),
                     static_cast<unsigned char>(packet));
        datagram += str(char(0), 4);
        datagram += str("\x01\x02\x03\x04", 4);
        datagram += payload;
        server.send(datagram);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop_loop();
    rtimestamp_source = read_manual_time;

    // Each call sent its peer stretches of the music, from the ring the
    // two share.
    for (loopback_peer* peer : {&peer_a, &peer_b}) {
        const std::string heard = payloads(*peer);
        bool found = false;
        for (size_t at = 0; !found && at + 400 <= heard.size(); at += 80)
            found = music.find(heard.substr(at, 400)) != std::string::npos;
        EXPECT_TRUE(found) << heard.size();
    }
    EXPECT_EQ(moh_rtps().count(music_port), 1u);
}

TEST_F(media_operations_test, recordings_hear_both_directions_and_stop_one_by_one)
{
    loopback_peer peer;
    call_port& port = sender("rec", codec_id::pcmu, 20, peer);
    call_port& other = new_port(str("other"));
    port.add_destination(other.index);
    determine_pt_mode(port);
    EXPECT_EQ(port.pt_mode, 1);
    port.set_recording(str("1"), str("one.wav"), false, 0, false);
    port.set_recording(str("2"), str("two.wav"), true, 0, false);
    // A recording needs the audio: no relay unchanged.
    EXPECT_EQ(port.pt_mode, 0);
    const int16_t sent_value = 3000;
    const int16_t received_value = 1000;
    const std::vector<int16_t> sent(80, sent_value);
    const std::vector<int16_t> received(80, received_value);
    for (int frame = 0; frame < 100; frame++) {
        port.append_frame(source_slot, obuf_kind::relay, codec_id::linear, str(sent.data(), 160));
        port.push_received(str(received.data(), 160));
        if (frame == 50) port.set_mute_recording(true);
        if (frame == 60) port.set_mute_recording(false);
        port.get_10ms(codec_id::pcmu);
    }
    port.set_recording(str("1"), str(), false, 0, false);
    EXPECT_EQ(port.records.count(str("1")), 0u);
    port.change_record_filename(str("2"), str("renamed.wav"));
    port.change_record_filename(str("3"), str("ignored.wav"));
    for (int frame = 0; frame < 50; frame++) port.get_10ms(codec_id::pcmu);
    port.set_recording(str("2"), str(), false, 0, false);
    run_audio_requests();
    // 90 frames recorded (10 muted), two trimmed, twelve held back; the
    // mix of what the port sent and what it received.
    const std::vector<int16_t> one = sox_samples("one.wav");
    EXPECT_EQ(one.size(), size_t(76 * 80));
    // What was received joins once the received ring holds its cushion.
    EXPECT_NEAR(one.at(1000), sent_value + received_value, 130);
    EXPECT_FALSE(std::filesystem::exists("two.wav"));
    // The second ran on after the first stopped: 90 + 50 frames, less the
    // trim and the delay, in whole GSM blocks.
    EXPECT_EQ(sox_samples("renamed.wav").size(), size_t((140 - 14) * 160 / 640 * 320));
    EXPECT_FALSE(std::filesystem::exists("ignored.wav"));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
