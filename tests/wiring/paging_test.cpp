// Paging groups through the started vantrel. Group 800 (only 40 may page)
// calls its members 41, 42 and 43, three sipp phones that answer at once;
// each INVITE carries the intercom tone's Alert-Info, and each member hears
// the begin tone, 40's 700 Hz voice and the end tone, then the BYE. 41 is
// refused. Group 801 records 40 first and plays the recording to the
// members after 40 hung up; its message row goes once played. Group 802
// streams 40's voice to 239.1.1.1, which tshark sees on the loopback. The
// group page's play button, pressed while the group has no announcement,
// says in words that nothing was played.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/packet_capture.h"
#include "tests/support/prompt_finder.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

constexpr int voice_hz = 700;

const std::string offer =
    "v=0\r\no=sipp 1 1 IN IP4 [local_ip]\r\ns=-\r\nc=IN IP4 [media_ip]\r\nt=0 0\r\n"
    "m=audio [media_port] RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";

std::string scenario(const std::string& name, const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name + "\">\n" + steps +
           "</scenario>\n";
}

std::vector<int16_t> sine(int frequency, int milliseconds)
{
    std::vector<int16_t> samples(size_t(milliseconds) * 8);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = int16_t(8000 * std::sin(2 * M_PI * frequency * double(i) / 8000.0));
    return samples;
}

// Whether a 50 ms block carries mostly the frequency (Goertzel).
bool block_has(const int16_t* block, int n, int frequency)
{
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / 8000.0);
    double s1 = 0, s2 = 0, energy = 0;
    for (int i = 0; i < n; i++) {
        const double s0 = block[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += double(block[i]) * block[i];
    }
    if (energy < n * 100.0) return false;
    return 2 * (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (n * energy) > 0.5;
}

// The start (ms) of the first run of at least 300 ms of the frequency, -1
// when there is none.
int tone_start(const std::vector<int16_t>& samples, int frequency)
{
    int run = 0;
    for (size_t at = 0; at + 400 <= samples.size(); at += 400) {
        run = block_has(&samples[at], 400, frequency) ? run + 1 : 0;
        if (run == 6) return int(at / 8) - 250;
    }
    return -1;
}

// The time of day of the trace's first message that starts with the text
// (sipp heads each message with a line of dashes, the date and the time);
// -1 when there is none.
double first_time(const std::string& trace, const std::string& text)
{
    const size_t at = trace.find("\n" + text);
    if (at == std::string::npos) return -1;
    const size_t head = trace.rfind("----- ", at);
    if (head == std::string::npos) return -1;
    std::smatch match;
    const std::string line = trace.substr(head, trace.find('\n', head) - head);
    if (!std::regex_search(line, match, std::regex("([0-9]{2}):([0-9]{2}):([0-9]{2}\\.[0-9]+)"))) return -1;
    return std::stoi(match[1]) * 3600 + std::stoi(match[2]) * 60 + std::stod(match[3]);
}

// A phone that answers at once (it honours the intercom tone) and waits
// for the server's BYE.
std::string auto_answer(const std::string& user)
{
    return "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("200 OK", user, offer) +
           "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\" timeout=\"30000\"/>\n" +
           sipp_answer_in_dialog("200 OK", user, "");
}

class paging_calls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ns = new network_namespace("paging");
        // Multicast out of the loopback: the stream's group is routed there.
        ns->run("ip link set lo multicast on");
        ns->run("ip route add 224.0.0.0/4 dev lo");
    }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override { REQUIRE_NAMESPACE(*ns); }
    void TearDown() override
    {
        for (peer_process* peer : {&capture, &caller, &phones[0], &phones[1], &phones[2]}) peer->stop(SIGKILL);
        pbx.server.stop();
    }

    bool start(const std::string& settings = std::string())
    {
        pbx.prepare = [&](const std::filesystem::path& dir) {
            write_table_rows(dir, "admins",
                             {"<row><name>dadm</name><domain>1</domain><password>dom-pw</password></row>"});
            for (int n : {3, 4}) {
                const std::string id = std::to_string(n);
                const std::string name = std::to_string(39 + n);
                write_text(dir / "users" / (id + ".xml"),
                           "<row><alias>" + id + "</alias><domain>1</domain><type>extensions</type><id>" + id +
                               "</id></row>");
                write_text(dir / "user_alias" / (id + ".xml"), "<row><user>" + id +
                                                                   "</user><domain>1</domain><name>" + name +
                                                                   "</name><display>" + name + "</display></row>");
                write_text(dir / "extensions" / (id + ".xml"), "<row><password>secret" + name + "-Pg</password></row>");
            }
            const char* groups[] = {"800", "801", "802"};
            for (int n = 0; n < 3; n++) {
                const std::string id = std::to_string(5 + n);
                write_text(dir / "users" / (id + ".xml"), "<row><alias>" + id +
                                                              "</alias><domain>1</domain><type>hoots</type><id>" +
                                                              std::to_string(n + 1) + "</id></row>");
                write_text(dir / "user_alias" / (id + ".xml"),
                           "<row><user>" + id + "</user><domain>1</domain><name>" + groups[n] + "</name><display>" +
                               groups[n] + "</display></row>");
            }
            write_text(dir / "extensions/index.txt", "5\n");
            write_text(dir / "users/index.txt", "8\n");
            write_text(dir / "user_alias/index.txt", "8\n");
            write_table_rows(dir, "hoots",
                             {"<row><ext>41 42 43</ext><perm>40</perm><display>Floor</display></row>",
                              "<row><ext>41 42 43</ext><perm>*</perm><record>true</record></row>",
                              "<row><perm>*</perm><mode>multicast</mode><ip>239.1.1.1:5004</ip></row>"});
            std::filesystem::create_directories(dir / "html");
            write_text(dir / "html/ringtones.xml",
                       "<ringtones><tone name=\"intercom\" type=\"intercom\"><vendor type=\"alert-info\">"
                       "&lt;http://127.0.0.1/intercom&gt;;info=alert-autoanswer</vendor></tone></ringtones>");
            std::filesystem::create_directories(dir / "audio_moh");
            prompts.add(dir / "audio_moh", "page_begin", 800);
            prompts.add(dir / "audio_moh", "page_end", 800);
            prompts.add(dir / "audio_moh", "noise", 800);
            prompts.add(dir / "audio_moh", "mb_beep", 400);
        };
        return pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass><log_event_app>9</log_event_app>" + settings);
    }

    std::string file(const std::string& name) const { return (pbx.folder.folder / name).string(); }
    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        write_text(file(name + ".xml"), scenario(name, steps));
        return file(name + ".xml");
    }

    bool register_phone(const std::string& extension, int port)
    {
        const std::string command =
            "timeout 20 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
            write_scenario("register" + extension, register_steps(extension, std::to_string(port))) +
            " -t u1 -i 127.0.0.1 -p " + std::to_string(port + 100) + " -au " + extension + " -ap secret" +
            extension + (extension == "41" ? "-Zw" : "-Pg") +
            " -auth_uri pbx.example.test -m 1 -nostdin -timeout 10s -timeout_error >" +
            file("register" + extension + "_out.txt") + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    static int media_port(int sip_port) { return 7000 + (sip_port - 5000) * 10; }

    // Members 41, 42 and 43 on 5071 to 5073, answering.
    bool start_members()
    {
        for (int n = 0; n < 3; n++) {
            const int port = 5071 + n;
            const std::string user = std::to_string(41 + n);
            std::filesystem::remove(file("phone" + user + "_messages.txt"));
            if (!phones[n].start({"ip", "netns", "exec", ns->name, "sipp", "-sf",
                                  write_scenario("phone" + user, auto_answer(user)), "-t", "u1", "-i", "127.0.0.1",
                                  "-p", std::to_string(port), "-mi", "127.0.0.1", "-mp",
                                  std::to_string(media_port(port)), "-m", "1", "-nostdin", "-timeout", "40s",
                                  "-timeout_error", "-trace_msg", "-message_file", file("phone" + user + "_messages.txt"),
                                  "-trace_err", "-error_file", file("phone" + user + "_errors.txt")},
                                 file("phone" + user + "_out.txt"), file("phone" + user + "_err.txt")))
                return false;
        }
        return true;
    }

    // 40's voice as raw A-law for sipp's RTP stream.
    std::string voice()
    {
        const std::string path = file("voice.al");
        std::ofstream out(path, std::ios::binary);
        for (int16_t sample : sine(voice_hz, 1000)) out.put(char(prompt_finder::linear_to_alaw(sample)));
        return path;
    }

    // The caller from 127.0.0.1:5090: answered, it waits, speaks for
    // speak_ms and hangs up.
    bool start_caller(const std::string& from, const std::string& group, int wait_ms, int speak_ms)
    {
        const sipp_caller party{from, group, offer};
        const std::string steps =
            party.start() + "  <recv response=\"180\" optional=\"true\"/>\n" + sipp_recv(200) +
            party.request("ACK", 2, true) + "  <pause milliseconds=\"" +
            std::to_string(wait_ms) + "\"/>\n  <nop>\n    <action>\n      <exec rtp_stream=\"" + voice() +
            ",-1,8\"/>\n    </action>\n  </nop>\n  <pause milliseconds=\"" + std::to_string(speak_ms) +
            "\"/>\n  <nop>\n    <action>\n      <exec rtp_stream=\"pause\"/>\n    </action>\n  </nop>\n" +
            party.request("BYE", 3, true) + sipp_recv(200);
        return start_sipp_caller(from, group, steps);
    }

    bool start_sipp_caller(const std::string& from, const std::string& group, const std::string& steps)
    {
        std::filesystem::remove(file("caller_messages.txt"));
        return caller.start({"ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf",
                             write_scenario("caller", steps), "-t", "u1", "-i", "127.0.0.1", "-p", "5090", "-mi",
                             "127.0.0.1", "-mp", std::to_string(media_port(5090)), "-au", from, "-ap",
                             "secret" + from + (from == "40" ? "-Xq" : "-Zw"), "-auth_uri",
                             group + "@pbx.example.test", "-m", "1", "-nostdin", "-timeout", "40s", "-timeout_error",
                             "-trace_msg", "-message_file", file("caller_messages.txt"), "-trace_err",
                             "-error_file", file("caller_errors.txt")},
                            file("caller_out.txt"), file("caller_err.txt"));
    }

    // A capture of the loopback with the filter, once its filter is in
    // place.
    bool start_capture(const std::string& path, const std::string& filter)
    {
        std::filesystem::remove(path);
        return start_packet_capture(capture, ns->name, filter, path, 90, file("dumpcap_out.txt"),
                                    file("dumpcap_err.txt"));
    }

    static int exit_code(peer_process& peer, milliseconds bound = seconds(40))
    {
        int code = -1;
        wait_until(
            [&] {
                int status = 0;
                if (peer.pid <= 0 || waitpid(peer.pid, &status, WNOHANG) != peer.pid) return false;
                peer.pid = -1;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            },
            bound, milliseconds(100));
        return code;
    }

    std::string first_request(const std::string& peer, const std::string& method)
    {
        const std::string text = read_text(file(peer + "_messages.txt"));
        const size_t start = text.find("\n" + method + " sip:");
        if (start == std::string::npos) return std::string();
        return text.substr(start + 1, text.find("\n-----", start) - start - 1);
    }

    std::string report()
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(pbx.folder.folder)) {
            const std::string name = entry.path().filename().string();
            if (name.find("_errors.txt") != std::string::npos || name.find("_messages.txt") != std::string::npos ||
                name.find("_out.txt") != std::string::npos)
                text += "--- " + name + "\n" + read_text(entry.path());
        }
        return text + "--- log\n" + read_text(pbx.log);
    }

    // What each member heard: begin tone, the voice, end tone, in order.
    void expect_members_heard_the_page(const std::string& path)
    {
        for (int n = 0; n < 3; n++) {
            SCOPED_TRACE("member " + std::to_string(41 + n));
            const auto audio = prompt_finder::rtp_audio(path, media_port(5071 + n));
            const auto names = prompts.names(prompt_finder::find_prompts(audio));
            const auto heard = prompt_finder::find_prompts(audio);
            int begin = -1, end = -1;
            for (size_t i = 0; i < heard.size(); i++) {
                if (names[i] == "page_begin" && begin < 0) begin = heard[i].start_ms;
                if (names[i] == "page_end") end = heard[i].start_ms;
            }
            const int spoken = tone_start(audio, voice_hz);
            EXPECT_GE(begin, 0) << testing::PrintToString(names);
            EXPECT_GT(spoken, begin);
            EXPECT_GT(end, spoken) << testing::PrintToString(names);
        }
    }

    static network_namespace* ns;
    started_pbx pbx;
    peer_process capture, caller, phones[3];
    prompt_finder::tone_prompt_set prompts;
};

network_namespace* paging_calls::ns = nullptr;

TEST_F(paging_calls, live_page_reaches_every_member_and_refuses_an_outsider)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("dumpcap");
    REQUIRE_PEER("tshark");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    for (int n = 0; n < 3; n++) ASSERT_TRUE(register_phone(std::to_string(41 + n), 5071 + n)) << report();

    {
        SCOPED_TRACE("41 may not page 800");
        const sipp_caller outsider{"41", "800", offer};
        ASSERT_TRUE(start_sipp_caller("41", "800",
                                      outsider.start() + sipp_recv(403) + outsider.request("ACK", 2, true, 3)));
        EXPECT_EQ(exit_code(caller), 0) << report();
        EXPECT_NE(read_text(file("caller_messages.txt")).find("SIP/2.0 403 Permission Denied"), std::string::npos);
    }

    const std::string path = file("members.pcap");
    ASSERT_TRUE(start_capture(path, "udp dst port 7710 or udp dst port 7720 or udp dst port 7730")) << report();
    ASSERT_TRUE(start_members());
    ASSERT_TRUE(start_caller("40", "800", 1500, 2500));
    EXPECT_EQ(exit_code(caller), 0) << report();
    for (peer_process& phone : phones) EXPECT_EQ(exit_code(phone), 0) << report();
    capture.stop(SIGINT);
    exit_code(capture, seconds(10));
    for (int n = 0; n < 3; n++) {
        const std::string invite = first_request("phone" + std::to_string(41 + n), "INVITE");
        EXPECT_NE(invite.find("Alert-Info: <http://127.0.0.1/intercom>;info=alert-autoanswer"), std::string::npos)
            << invite;
        EXPECT_NE(invite.find("\"Floor\" <sip:800@pbx.example.test>"), std::string::npos) << invite;
    }
    expect_members_heard_the_page(path);
}

TEST_F(paging_calls, recorded_page_plays_after_the_caller_hangs_up)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("dumpcap");
    REQUIRE_PEER("tshark");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    for (int n = 0; n < 3; n++) ASSERT_TRUE(register_phone(std::to_string(41 + n), 5071 + n)) << report();
    const std::string path = file("members.pcap");
    ASSERT_TRUE(start_capture(path, "udp dst port 7710 or udp dst port 7720 or udp dst port 7730")) << report();
    ASSERT_TRUE(start_members());
    ASSERT_TRUE(start_caller("40", "801", 1000, 2000));
    EXPECT_EQ(exit_code(caller), 0) << report();
    for (peer_process& phone : phones) EXPECT_EQ(exit_code(phone), 0) << report();
    // Nobody is rung while 40 records: the members' calls follow its BYE.
    const double bye = first_time(read_text(file("caller_messages.txt")), "BYE sip:");
    for (int n = 0; n < 3; n++) {
        const double invite = first_time(read_text(file("phone" + std::to_string(41 + n) + "_messages.txt")),
                                         "INVITE sip:");
        EXPECT_GT(bye, 0);
        EXPECT_GT(invite, bye) << report();
    }
    capture.stop(SIGINT);
    exit_code(capture, seconds(10));
    expect_members_heard_the_page(path);
    // The played page's row goes, and with it its recording.
    EXPECT_TRUE(wait_until(
        [&] {
            for (const std::string& row : pbx.table_rows("messages"))
                if (row.find("<type>page</type>") != std::string::npos) return false;
            return true;
        },
        seconds(10), milliseconds(100)))
        << report();
}

// Group 800 has no announcement: its page's play button is answered with
// the reason nothing was played, not with "being played".
TEST_F(paging_calls, playing_a_missing_announcement_is_refused_in_words)
{
    REQUIRE_PEER("curl");
    ASSERT_TRUE(start("<ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port>")) << read_text(pbx.log);
    ASSERT_TRUE(wait_for_tcp_listener(*ns, 8080));
    const std::string jar = file("dadm.jar");
    const std::string web = "-H 'Host: pbx.example.test' http://127.0.0.1:8080";
    ASSERT_TRUE(log_in_with_jar(*ns, jar, web, "dadm", "dom-pw"));
    const std::string token = form_token(curl_with_jar(*ns, jar, web + "'/dom_account.htm?id=5'"));
    ASSERT_FALSE(token.empty());
    const std::string page =
        curl_with_jar(*ns, jar, "-L --data token=" + token + " --data playpage=true " + web + "/dom_account.htm");
    EXPECT_NE(page.find("this paging group has no announcement"), std::string::npos) << page;
    EXPECT_EQ(page.find("The page is being played."), std::string::npos) << page;
}

TEST_F(paging_calls, multicast_page_streams_the_voice_to_its_group)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("tshark");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::string path = file("multicast.pcap");
    ASSERT_TRUE(start_capture(path, "dst host 239.1.1.1")) << report();
    ASSERT_TRUE(start_caller("40", "802", 1500, 2000));
    EXPECT_EQ(exit_code(caller), 0) << report();
    capture.stop(SIGINT);
    exit_code(capture, seconds(10));
    const std::string packets =
        command_output("tshark -r " + path + " -d udp.port==5004,rtp -T fields -e ip.dst -e rtp.p_type 2>/dev/null");
    // RTP of PCMU (0) or PCMA (8) to the group.
    EXPECT_TRUE(packets.find("239.1.1.1\t0") != std::string::npos ||
                packets.find("239.1.1.1\t8") != std::string::npos)
        << packets.substr(0, 2000) << report();
    const auto audio = prompt_finder::rtp_audio(path, 5004);
    EXPECT_GE(tone_start(audio, voice_hz), 0) << report();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
