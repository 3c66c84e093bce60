// Conference rooms through both halves of a started vantrel. Room 900
// (moderator PIN 1234, participant PIN 5555, no intro, hold music of a
// 1500 Hz tone) takes three sipp callers that type their PIN by INFO and
// stream a tone each: 40 (the moderator) 300 Hz, 41 700 Hz and 42 1100 Hz.
// 40 comes first and is alone for a while; 41 and 42 follow. What reached
// each caller, decoded from a capture of its media port, holds the other
// two tones and never its own; 40 heard the music while alone, the others
// none.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/baresip_peer.h"
#include "tests/support/network_namespace.h"
#include "tests/support/packet_capture.h"
#include "tests/support/prompt_finder.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

constexpr int music_hz = 1500;

const std::string offer =
    "v=0\r\no=sipp 1 1 IN IP4 [local_ip]\r\ns=-\r\nc=IN IP4 [media_ip]\r\nt=0 0\r\n"
    "m=audio [media_port] RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"call\">\n" + steps + "</scenario>\n";
}

std::vector<int16_t> sine(int frequency, int milliseconds)
{
    std::vector<int16_t> samples(size_t(milliseconds) * 8);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = int16_t(8000 * std::sin(2 * M_PI * frequency * double(i) / 8000.0));
    return samples;
}

// Room 900 (users row 4, conferences row 1, music row 1) and extension 42.
void add_accounts(const std::filesystem::path& dir)
{
    write_text(dir / "users/3.xml", "<row><alias>3</alias><domain>1</domain><type>extensions</type><id>3</id></row>");
    write_text(dir / "user_alias/3.xml",
               "<row><user>3</user><domain>1</domain><name>42</name><display>42</display></row>");
    write_text(dir / "extensions/3.xml", "<row><password>secret42-Lp</password></row>");
    write_text(dir / "users/4.xml", "<row><alias>4</alias><domain>1</domain><type>conferences</type><id>1</id></row>");
    write_text(dir / "user_alias/4.xml",
               "<row><user>4</user><domain>1</domain><name>900</name><display>900</display></row>");
    write_text(dir / "users/5.xml", "<row><alias>5</alias><domain>1</domain><type>extensions</type><id>4</id></row>");
    write_text(dir / "user_alias/5.xml",
               "<row><user>5</user><domain>1</domain><name>43</name><display>43</display></row>");
    write_text(dir / "extensions/4.xml", "<row><password>secret43-Qr</password></row>");
    write_text(dir / "extensions/index.txt", "5\n");
    write_text(dir / "users/index.txt", "6\n");
    write_text(dir / "user_alias/index.txt", "6\n");
    write_table_rows(dir, "conferences",
                     {"<row><name>900</name><pin>1234</pin><upin>5555</upin><intro>none</intro><moh>1</moh></row>"});
    write_table_rows(dir, "mohs", {"<row><name>tone</name><type>file</type><file>confmusic.wav</file></row>"});
}

// The fraction of a 50 ms block's energy at the frequency (Goertzel).
double tone_share(const int16_t* block, int n, int frequency)
{
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / 8000.0);
    double s1 = 0, s2 = 0, energy = 0;
    for (int i = 0; i < n; i++) {
        const double s0 = block[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += double(block[i]) * block[i];
    }
    if (energy < n * 100.0) return 0;  // silence
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2 * power / (n * energy);
}

// The 50 ms blocks in which the tone carries at least a fifth of the sound.
int blocks_with(const std::vector<int16_t>& samples, int frequency)
{
    int count = 0;
    for (size_t at = 0; at + 400 <= samples.size(); at += 400)
        if (tone_share(&samples[at], 400, frequency) > 0.2) count++;
    return count;
}

struct member {
    const char* extension;
    const char* password;
    const char* pin;
    int tone;
    int sip_port;
    int media_port;
    int delay_ms;  // before the call
};

class conference_calls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ns = new network_namespace("confer");
        // The tests folder, before a working folder becomes the current one.
        scripts = new std::string((tests_source() / "support").string());
    }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }

    bool start(const std::string& settings = "")
    {
        pbx.prepare = [&](const std::filesystem::path& dir) {
            add_accounts(dir);
            add_row_columns(dir / "extensions/1.xml", "<email_address>anna@example.test</email_address>");
            // The installation's template of the list, as a web file.
            std::filesystem::create_directories(dir / "html");
            std::filesystem::copy_file(std::filesystem::path(VANTREL_SOURCE_DIR) / "web/files/email_confstat.htm",
                                       dir / "html/email_confstat.htm");
            std::filesystem::create_directories(dir / "audio_en");
            std::filesystem::create_directories(dir / "audio_moh");
            std::filesystem::copy_file(std::filesystem::path(VANTREL_PROMPT_SET) / "audio_en/bi_1.wav",
                                       dir / "audio_en/bi_1.wav");
            prompt_finder::write_wav(dir / "audio_moh/confmusic.wav", sine(music_hz, 2000));
        };
        // The digits' own level: the test reads the typed keys back.
        return pbx.start(*ns, "<log_event_app>10</log_event_app><log_event_sip>5</log_event_sip>" + settings);
    }

    // The caller's tone as raw A-law for sipp's RTP stream.
    std::string tone_stream(int frequency)
    {
        const std::filesystem::path file = pbx.folder.folder / ("tone" + std::to_string(frequency) + ".al");
        std::ofstream out(file, std::ios::binary);
        for (int16_t sample : sine(frequency, 1000)) out.put(char(prompt_finder::linear_to_alaw(sample)));
        return file.string();
    }

    // The member's scenario: wait, call the room, type the PIN, stream the
    // tone while in the room, then for each action a pause and keys typed;
    // at the end hang up, or wait for the server's BYE.
    std::string steps(const member& m, const std::vector<std::pair<int, std::string>>& actions, bool wait_bye)
    {
        const sipp_caller caller{m.extension, "900", offer};
        std::string text = "  <pause milliseconds=\"" + std::to_string(m.delay_ms) + "\"/>\n" + caller.start() +
                           sipp_recv(200) + caller.request("ACK", 2, true);
        int cseq = 3;
        auto type = [&](const std::string& keys) {
            for (char key : keys)
                text += "  <pause milliseconds=\"200\"/>\n" +
                        caller.request("INFO", cseq++, true, 0, "application/dtmf-relay",
                                       std::string("Signal=") + key + "\r\nDuration=160\r\n") +
                        sipp_recv(200);
        };
        type(m.pin);
        text += "  <nop>\n    <action>\n      <exec rtp_stream=\"" + tone_stream(m.tone) +
                ",-1,8\"/>\n    </action>\n  </nop>\n";
        for (const auto& [pause_ms, keys] : actions) {
            text += "  <pause milliseconds=\"" + std::to_string(pause_ms) + "\"/>\n";
            type(keys);
        }
        if (wait_bye)
            return scenario(text + "  <recv request=\"BYE\" timeout=\"30000\"/>\n" + sipp_answer_last());
        text += "  <nop>\n    <action>\n      <exec rtp_stream=\"pause\"/>\n    </action>\n  </nop>\n" +
                caller.request("BYE", cseq, true) + sipp_recv(200);
        return scenario(text);
    }

    struct script {
        std::vector<std::pair<int, std::string>> actions;
        bool wait_bye = false;
    };

    bool run_members(const std::vector<member>& members, const std::vector<script>& scripts,
                     std::vector<std::vector<int16_t>>& heard)
    {
        std::vector<std::unique_ptr<peer_process>> captures, callers;
        std::vector<std::string> files;
        for (const member& m : members) {
            const std::string capture =
                (pbx.folder.folder / ("member_" + std::string(m.extension) + ".pcap")).string();
            std::filesystem::remove(capture);
            files.push_back(capture);
            captures.push_back(std::make_unique<peer_process>());
            if (!start_packet_capture(*captures.back(), ns->name, "udp dst port " + std::to_string(m.media_port),
                                      capture, 60, (pbx.folder.folder / "dumpcap_out.txt").string(),
                                      (pbx.folder.folder / "dumpcap_err.txt").string()))
                return false;
        }
        for (size_t i = 0; i < members.size(); i++) {
            const member& m = members[i];
            const std::filesystem::path file = pbx.folder.folder / ("member_" + std::string(m.extension) + ".xml");
            write_text(file, steps(m, scripts[i].actions, scripts[i].wait_bye));
            callers.push_back(std::make_unique<peer_process>());
            if (!callers.back()->start(
                    {"ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf", file.string(), "-t", "u1", "-i",
                     "127.0.0.1", "-p", std::to_string(m.sip_port), "-mi", "127.0.0.1", "-mp",
                     std::to_string(m.media_port), "-au", m.extension, "-ap", m.password, "-auth_uri",
                     "900@pbx.example.test", "-m", "1", "-nostdin", "-timeout", "40s", "-timeout_error", "-trace_err",
                     "-error_file", (pbx.folder.folder / ("errors_" + std::string(m.extension) + ".txt")).string()},
                    (pbx.folder.folder / ("out_" + std::string(m.extension) + ".txt")).string(),
                    (pbx.folder.folder / ("err_" + std::string(m.extension) + ".txt")).string()))
                return false;
        }
        bool all_passed = true;
        for (auto& caller : callers) {
            int status = 0;
            const pid_t pid = caller->pid;
            if (!wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds(45), milliseconds(100)))
                return false;
            caller->pid = -1;
            all_passed = all_passed && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        for (auto& capture : captures) capture->stop(SIGINT);
        heard.clear();
        for (size_t i = 0; i < members.size(); i++)
            heard.push_back(prompt_finder::rtp_audio(files[i], members[i].media_port));
        return all_passed;
    }

    std::string report()
    {
        std::string text;
        for (const char* name : {"out_40.txt", "errors_40.txt", "out_41.txt", "errors_41.txt", "out_42.txt",
                                 "errors_42.txt"}) {
            const std::filesystem::path file = pbx.folder.folder / name;
            if (std::filesystem::exists(file)) text += std::string("--- ") + name + "\n" + read_text(file);
        }
        return text + "--- log\n" + read_text(pbx.log);
    }

    // The HTML bodies of the mails the sink took, in order.
    std::vector<std::string> mailed_html() const
    {
        std::vector<std::string> bodies;
        FILE* pipe = popen(("/usr/bin/python3 " + *scripts + "/mail_check.py " + sink_file).c_str(), "r");
        if (pipe == nullptr) return bodies;
        std::string printed;
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) printed.append(buffer, n);
        pclose(pipe);
        std::istringstream lines(printed);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("part=text/html|", 0) != 0) continue;
            const std::string hex = line.substr(line.rfind('|') + 1);
            std::string html;
            for (size_t i = 0; i + 1 < hex.size(); i += 2) html += char(std::stoi(hex.substr(i, 2), nullptr, 16));
            bodies.push_back(html);
        }
        return bodies;
    }

    static network_namespace* ns;
    static std::string* scripts;
    started_pbx pbx;
    peer_process sink;
    std::string sink_file;
};

network_namespace* conference_calls::ns = nullptr;
std::string* conference_calls::scripts = nullptr;

TEST_F(conference_calls, three_members_hear_each_other_but_not_themselves_and_a_lone_member_hears_music)
{
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::vector<member> members = {
        {"40", "secret40-Xq", "1234", 300, 5072, 6200, 0},
        {"41", "secret41-Zw", "5555", 700, 5073, 6210, 4000},
        {"42", "secret42-Lp", "5555", 1100, 5074, 6220, 4000},
    };
    // 40 stays alone about three seconds, then all three talk for about
    // four seconds.
    std::vector<std::vector<int16_t>> heard;
    ASSERT_TRUE(run_members(members, {{{{9000, ""}}}, {{{4500, ""}}}, {{{4500, ""}}}}, heard)) << report();
    for (size_t i = 0; i < members.size(); i++) {
        SCOPED_TRACE(members[i].extension);
        ASSERT_FALSE(heard[i].empty()) << report();
        for (const member& other : members) {
            const int blocks = blocks_with(heard[i], other.tone);
            if (other.tone == members[i].tone)
                EXPECT_LE(blocks, 2) << "own tone " << other.tone << " came back";
            else
                EXPECT_GE(blocks, 20) << "tone " << other.tone << " missing";
        }
    }
    EXPECT_GE(blocks_with(heard[0], music_hz), 20) << "the lone member hears the room's music";
    EXPECT_LE(blocks_with(heard[1], music_hz), 2);
    EXPECT_LE(blocks_with(heard[2], music_hz), 2);
}

}  // namespace

namespace {

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
    return count;
}

// The moderator 40 is joined by 41 and 42, then types *7 (only moderators
// are heard), *0 (the list of the conference by mail to 40's address) and
// *9 (every other call ends); 41 and 42 wait for the server's BYE.
TEST_F(conference_calls, moderator_silences_the_participants_mails_the_list_and_ends_the_others)
{
    std::filesystem::create_directories(pbx.folder.folder);
    sink_file = (pbx.folder.folder / "sink.jsonl").string();
    const std::string sink_out = (pbx.folder.folder / "sink.out").string();
    ASSERT_TRUE(sink.start({"ip", "netns", "exec", ns->name, "/usr/bin/python3", *scripts + "/smtp_sink.py", "2525",
                            sink_file},
                           sink_out, sink_out + ".err"));
    ASSERT_TRUE(wait_until([&] { return read_text(sink_out).find("ready") != std::string::npos; }, seconds(10)))
        << read_text(sink_out + ".err");
    ASSERT_TRUE(start("<email_smtp>127.0.0.1:2525</email_smtp><email_from>PBX &lt;pbx@example.test&gt;</email_from>"
                      "<smtp_starttls>false</smtp_starttls><email_global>true</email_global>"))
        << read_text(pbx.log);
    const std::vector<member> members = {
        {"40", "secret40-Xq", "1234", 300, 5072, 6200, 0},
        {"41", "secret41-Zw", "5555", 700, 5073, 6210, 1000},
        {"42", "secret42-Lp", "5555", 1100, 5074, 6220, 1000},
    };
    std::vector<std::vector<int16_t>> heard;
    // The others wait for the BYE of "*9": their sipp fails without it.
    ASSERT_TRUE(run_members(members, {{{{4000, "*7"}, {2500, "*0"}, {300, "*9"}, {1000, ""}}}, {{}, true}, {{}, true}},
                            heard))
        << report();
    ASSERT_GT(heard[0].size(), size_t(8000 * 6)) << report();
    // Before "*7" the moderator heard both participants; in the last four
    // seconds (about three of them before "*9") neither.
    EXPECT_GE(blocks_with(heard[0], 700), 20);
    EXPECT_GE(blocks_with(heard[0], 1100), 20);
    const std::vector<int16_t> tail(heard[0].end() - 8000 * 4, heard[0].end());
    EXPECT_LE(blocks_with(tail, 700), 2);
    EXPECT_LE(blocks_with(tail, 1100), 2);
    // The moderator is still heard by the participants while muted.
    const std::vector<int16_t> tail41(heard[1].end() - 8000 * 2, heard[1].end());
    EXPECT_GE(blocks_with(tail41, 300), 10);
    EXPECT_LE(blocks_with(tail41, 1100), 2);

    std::vector<std::string> mails;
    ASSERT_TRUE(wait_until([&] { return !(mails = mailed_html()).empty(); }, seconds(15), milliseconds(200)))
        << read_text(pbx.log);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(occurrences(mails[0], "<tr><td>"), 3u) << mails[0];
    for (const char* user : {"40", "41", "42"})
        EXPECT_NE(mails[0].find(std::string("</td><td>") + user + "</td>"), std::string::npos) << mails[0];
}

}  // namespace

namespace {

// The samples of a 16-bit mono WAV file; empty when it is none.
std::vector<int16_t> read_wav(const std::filesystem::path& file)
{
    const std::string bytes = read_text(file);
    std::vector<int16_t> samples;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const uint32_t size = uint8_t(bytes[at + 4]) | uint8_t(bytes[at + 5]) << 8 | uint8_t(bytes[at + 6]) << 16 |
                              uint32_t(uint8_t(bytes[at + 7])) << 24;
        if (bytes.compare(at, 4, "data") == 0) {
            for (size_t i = at + 8; i + 1 < bytes.size() && i + 1 < at + 8 + size; i += 2)
                samples.push_back(int16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
            break;
        }
        at += 8 + size + (size & 1);
    }
    return samples;
}

// baresip as 43 dials the room, types the moderator PIN as RFC 4733
// events and sends 1900 Hz; two sipp members follow. baresip's recording of
// what it received holds both sipp tones and not its own, and each sipp
// member hears baresip.
TEST_F(conference_calls, baresip_member_hears_the_others_and_is_heard)
{
    REQUIRE_PEER("baresip");
    REQUIRE_PEER("socat");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string modules = baresip_modules("aufile.so");
    ASSERT_FALSE(modules.empty()) << "baresip's modules were not found";
    const std::filesystem::path folder = pbx.folder.folder / "baresip43";
    const std::filesystem::path recordings = pbx.folder.folder / "recordings43";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(recordings);
    const std::filesystem::path tone = pbx.folder.folder / "tone1900.wav";
    ASSERT_TRUE(prompt_finder::write_wav(tone, sine(1900, 30000)));
    write_text(folder / "config",
               "sip_listen 127.0.0.1:5095\nnet_interface 127.0.0.1\nmodule_path " + modules +
                   "\nmodule account.so\nmodule menu.so\nmodule g711.so\nmodule aufile.so\nmodule aubridge.so\n"
                   "module ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:4443\naudio_player aubridge,p43\n"
                   "audio_source aufile," + tone.string() + "\nmodule sndfile.so\nsnd_path " + recordings.string() +
                   "\n");
    write_text(folder / "accounts",
               "<sip:43@pbx.example.test>;auth_pass=secret43-Qr;outbound=\"sip:127.0.0.1:5060;transport=udp\"\n");
    const std::string output = (folder / "output.txt").string();
    peer_process phone;
    ASSERT_TRUE(phone.start({"ip", "netns", "exec", ns->name, "baresip", "-t", "60", "-f", folder.string()}, output,
                            output + ".err"));
    ASSERT_TRUE(wait_until([&] { return read_text(output).find("200 Ok") != std::string::npos; }, seconds(10),
                           milliseconds(100)))
        << read_text(output);
    auto control = [&](const std::string& json) {
        const std::string netstring = std::to_string(json.size()) + ":" + json + ",";
        const std::string command = "printf '%s' '" + netstring + "' | ip netns exec " + ns->name +
                                    " socat -t 1 - TCP:127.0.0.1:4443 >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    };
    ASSERT_TRUE(control(R"({"command":"dial","params":"sip:900@pbx.example.test"})"));
    ASSERT_TRUE(wait_until([&] { return read_text(pbx.log).find("call type conference") != std::string::npos ||
                                        read_text(output).find("established") != std::string::npos; },
                           seconds(10), milliseconds(100)))
        << read_text(output);
    // baresip types the moderator PIN: a digit repeated back to back would
    // go as one event.
    ASSERT_TRUE(control(R"({"command":"sndcode","params":"1234"})"));
    ASSERT_TRUE(wait_until([&] { return read_text(pbx.log).find("Received DTMF 4, call type conference") !=
                                        std::string::npos; },
                           seconds(10), milliseconds(100)))
        << read_text(pbx.log);
    const std::vector<member> members = {
        {"40", "secret40-Xq", "5555", 300, 5072, 6200, 500},
        {"41", "secret41-Zw", "5555", 700, 5073, 6210, 500},
    };
    std::vector<std::vector<int16_t>> heard;
    ASSERT_TRUE(run_members(members, {{{{4000, ""}}}, {{{4000, ""}}}}, heard)) << report();
    ASSERT_TRUE(control(R"({"command":"hangup"})"));
    for (size_t i = 0; i < members.size(); i++)
        EXPECT_GE(blocks_with(heard[i], 1900), 20) << members[i].extension << " does not hear baresip";
    std::vector<int16_t> received;
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& entry : std::filesystem::directory_iterator(recordings))
                if (entry.path().string().find("-dec.wav") != std::string::npos) received = read_wav(entry.path());
            return received.size() > 8000 * 4;
        },
        seconds(10), milliseconds(200)))
        << read_text(output);
    EXPECT_GE(blocks_with(received, 300), 20);
    EXPECT_GE(blocks_with(received, 700), 20);
    EXPECT_LE(blocks_with(received, 1900), 2);
    phone.stop(SIGKILL);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
