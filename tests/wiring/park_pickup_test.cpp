// Parking and retrieval through a started vantrel with sipp phones. 40 (A)
// calls 41 (B), who answers and parks A by a REFER to the park code with
// orbit 700: B gets its 202 before the server ends B's leg, and A waits on
// the orbit with its music (a 1500 Hz tone). 42 (C) calls the orbit and is
// joined to A; each streams a tone (A 300 Hz, C 1100 Hz) that the other's
// capture holds. Then 43 (D) calls the orbit, now empty: D hears the
// failure prompt (a tone-coded test prompt) and is hung up by the server.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/prompt_finder.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace {

using namespace std::chrono;

constexpr int music_hz = 1500;
constexpr int tone_a_hz = 300;
constexpr int tone_c_hz = 1100;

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

// Extensions 42 and 43, orbit 700 with its own music, and the domain's park
// and retrieve codes.
void add_accounts(const std::filesystem::path& dir)
{
    write_text(dir / "users/3.xml", "<row><alias>3</alias><domain>1</domain><type>extensions</type><id>3</id></row>");
    write_text(dir / "user_alias/3.xml",
               "<row><user>3</user><domain>1</domain><name>42</name><display>42</display></row>");
    write_text(dir / "extensions/3.xml", "<row><password>secret42-Yv</password></row>");
    write_text(dir / "users/4.xml", "<row><alias>4</alias><domain>1</domain><type>extensions</type><id>4</id></row>");
    write_text(dir / "user_alias/4.xml",
               "<row><user>4</user><domain>1</domain><name>43</name><display>43</display></row>");
    write_text(dir / "extensions/4.xml", "<row><password>secret43-Qr</password></row>");
    write_text(dir / "users/5.xml", "<row><alias>5</alias><domain>1</domain><type>orbits</type><id>1</id></row>");
    write_text(dir / "user_alias/5.xml",
               "<row><user>5</user><domain>1</domain><name>700</name><display>700</display></row>");
    write_text(dir / "extensions/index.txt", "5\n");
    write_text(dir / "users/index.txt", "6\n");
    write_text(dir / "user_alias/index.txt", "6\n");
    write_table_rows(dir, "orbits", {"<row><moh>1</moh></row>"});
    write_table_rows(dir, "mohs", {"<row><name>tone</name><type>file</type><file>parkmusic.wav</file></row>"});
    add_row_columns(dir / "domains/1.xml", "<code_park>*85</code_park><code_retrieve>*86</code_retrieve>");
}

class park_pickup : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("parking"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override { REQUIRE_NAMESPACE(*ns); }
    void TearDown() override
    {
        for (auto& p : peers) p->stop(SIGKILL);
        pbx.server.stop();
    }

    bool start()
    {
        pbx.prepare = [&](const std::filesystem::path& dir) {
            add_accounts(dir);
            std::filesystem::create_directories(dir / "audio_en");
            std::filesystem::create_directories(dir / "audio_moh");
            // The scan needs a prompt language: one file of the set is enough.
            std::filesystem::copy_file(std::filesystem::path(VANTREL_PROMPT_SET) / "audio_en/bi_1.wav",
                                       dir / "audio_en/bi_1.wav");
            prompts.add(dir / "audio_en", "code_pickup_failed", 800);
            prompt_finder::write_wav(dir / "audio_moh/parkmusic.wav", sine(music_hz, 2000));
        };
        return pbx.start(*ns, "<ring180>true</ring180><log_event_app>9</log_event_app>"
                              "<log_event_sip>7</log_event_sip><log_sip_dialog>true</log_sip_dialog>");
    }

    std::string path(const std::string& name) const { return (pbx.folder.folder / name).string(); }

    // The tone as raw A-law for sipp's RTP stream.
    std::string tone_stream(int frequency)
    {
        const std::string file = path("tone" + std::to_string(frequency) + ".al");
        std::ofstream out(file, std::ios::binary);
        for (int16_t sample : sine(frequency, 1000)) out.put(char(prompt_finder::linear_to_alaw(sample)));
        return file;
    }
    std::string stream(int frequency)
    {
        return "  <nop>\n    <action>\n      <exec rtp_stream=\"" + tone_stream(frequency) +
               ",-1,8\"/>\n    </action>\n  </nop>\n";
    }
    static std::string pause(int ms) { return "  <pause milliseconds=\"" + std::to_string(ms) + "\"/>\n"; }

    // Starts sipp for the scenario: a caller (with the extension's
    // credentials) when password is set, else a phone waiting for calls.
    peer_process* run(const std::string& name, const std::string& extension, const std::string& password,
                      const std::string& dialled, int sip_port, int media_port, const std::string& steps)
    {
        write_text(path(name + ".xml"), scenario(steps));
        std::vector<std::string> arguments = {"ip", "netns", "exec", ns->name, "sipp"};
        if (!password.empty()) arguments.push_back("127.0.0.1:5060");
        for (const std::string& a :
             {std::string("-sf"), path(name + ".xml"), std::string("-t"), std::string("u1"), std::string("-i"),
              std::string("127.0.0.1"), std::string("-p"), std::to_string(sip_port), std::string("-mi"),
              std::string("127.0.0.1"), std::string("-mp"), std::to_string(media_port), std::string("-m"),
              std::string("1"), std::string("-nostdin"), std::string("-timeout"), std::string("40s"),
              std::string("-timeout_error"), std::string("-trace_err"), std::string("-error_file"),
              path(name + "_errors.txt")})
            arguments.push_back(a);
        if (!password.empty())
            for (const std::string& a : {std::string("-au"), extension, std::string("-ap"), password,
                                         std::string("-auth_uri"), dialled + "@pbx.example.test"})
                arguments.push_back(a);
        peers.push_back(std::make_unique<peer_process>());
        if (!peers.back()->start(arguments, path(name + "_out.txt"), path(name + "_err.txt"))) return nullptr;
        return peers.back().get();
    }

    // A capture of what reaches the media port, started and filtering.
    peer_process* capture(const std::string& name, int media_port)
    {
        const std::string file = path(name + ".pcap");
        peers.push_back(std::make_unique<peer_process>());
        if (!peers.back()->start({"ip", "netns", "exec", ns->name, "dumpcap", "-q", "-i", "lo", "-f",
                                  "udp dst port " + std::to_string(media_port), "-w", file, "-a", "duration:60"},
                                 path(name + "_dumpcap_out.txt"), path(name + "_dumpcap_err.txt")))
            return nullptr;
        if (!wait_until([&] { return std::filesystem::exists(file); }, seconds(5), milliseconds(50))) return nullptr;
        return peers.back().get();
    }

    // The phone's exit code once it ended by itself; -1 when it did not.
    int exit_code(peer_process* phone)
    {
        int code = -1;
        wait_until(
            [&] {
                int status = 0;
                if (phone->pid <= 0) return true;
                if (waitpid(phone->pid, &status, WNOHANG) != phone->pid) return false;
                phone->pid = -1;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            },
            seconds(50), milliseconds(100));
        return code;
    }

    bool register_phone(const std::string& extension, const std::string& password, int contact_port)
    {
        write_text(path("register" + extension + ".xml"),
                   scenario(register_steps(extension, std::to_string(contact_port))));
        const std::string command = "timeout 20 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                    path("register" + extension + ".xml") + " -t u1 -i 127.0.0.1 -p " +
                                    std::to_string(contact_port + 1) + " -au " + extension + " -ap " + password +
                                    " -auth_uri pbx.example.test -m 1 -nostdin -timeout 10s -timeout_error >" +
                                    path("register" + extension + ".txt") + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string report()
    {
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(pbx.folder.folder))
            if (entry.path().extension() == ".txt" && entry.path().filename() != "log.txt")
                text += "--- " + entry.path().filename().string() + "\n" + read_text(entry.path());
        return text + "--- log\n" + read_text(pbx.log);
    }

    static network_namespace* ns;
    started_pbx pbx;
    prompt_finder::tone_prompt_set prompts;
    std::vector<std::unique_ptr<peer_process>> peers;
};

network_namespace* park_pickup::ns = nullptr;

// B's phone: answers A, then parks A on orbit 700 by REFER; the 202 must
// come before the server's BYE for B's leg, or sipp fails the scenario.
std::string parking_phone()
{
    std::string steps = "  <recv request=\"INVITE\"/>\n";
    for (const char* status : {"180 Ringing", "200 OK"}) {
        const bool final = std::string(status) == "200 OK";
        steps += "\n  <send>\n    <![CDATA[\nSIP/2.0 " + std::string(status) +
                 "\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n"
                 "[last_CSeq:]\nContact: <sip:41@[local_ip]:[local_port]>\n" +
                 (final ? "Content-Type: application/sdp\nContent-Length: [len]\n\n" + offer
                        : std::string("Content-Length: 0\n\n")) +
                 "\n    ]]>\n  </send>\n";
    }
    steps += R"(  <recv request="ACK">
    <action>
      <ereg regexp=".*" search_in="hdr" header="From:" assign_to="remote"/>
      <ereg regexp=".*" search_in="hdr" header="To:" assign_to="local"/>
    </action>
  </recv>
  <Reference variables="remote,local"/>
  <pause milliseconds="1000"/>

  <send retrans="500">
    <![CDATA[
REFER sip:pbx@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From:[$local]
To:[$remote]
Call-ID: [call_id]
CSeq: 1 REFER
Contact: <sip:41@[local_ip]:[local_port]>
Refer-To: <sip:*85700@pbx.example.test>
Referred-By: <sip:41@pbx.example.test>
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="202"/>
  <recv request="BYE"/>
)";
    return steps + sipp_answer_last();
}

// The caller-ID update that tells C it now talks to A (40).
std::string joined_to_a()
{
    return "  <recv request=\"INFO\">\n    <action>\n"
           "      <ereg regexp=\"P-Asserted-Identity: [^\\r\\n]*sip:40@\" search_in=\"msg\" check_it=\"true\" "
           "assign_to=\"joined\"/>\n    </action>\n  </recv>\n"
           "  <Reference variables=\"joined\"/>\n" + sipp_answer_last();
}

TEST_F(park_pickup, refer_parks_an_extension_retrieves_and_an_empty_orbit_refuses)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("dumpcap");
    REQUIRE_PEER("tshark");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(register_phone("41", "secret41-Zw", 5070)) << report();

    peer_process* heard_a = capture("a", 6200);
    peer_process* heard_c = capture("c", 6210);
    ASSERT_TRUE(heard_a != nullptr && heard_c != nullptr) << report();
    // dumpcap makes its file before its filter is in place.
    std::this_thread::sleep_for(seconds(1));

    peer_process* b = run("b", "41", "", "", 5070, 6220, parking_phone());
    ASSERT_NE(b, nullptr);
    // A talks to B, is parked and hears the orbit's music, then is joined
    // to C (told so by a caller-ID update) and talks to C before hanging up.
    const sipp_caller a_call{"40", "41", offer};
    peer_process* a = run("a", "40", "secret40-Xq", "41", 5090, 6200,
                          a_call.start() + sipp_recv(180) + sipp_caller_id_update() + sipp_recv(200) +
                              a_call.request("ACK", 2, true) + stream(tone_a_hz) +
                              "  <recv request=\"INFO\" timeout=\"20000\"/>\n" + sipp_answer_last() + pause(3000) +
                              a_call.request("BYE", 3, true) + sipp_recv(200));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(exit_code(b), 0) << report();
    // A is parked now; C calls the orbit and stays until A has hung up.
    const sipp_caller c_call{"42", "700", offer};
    peer_process* c = run("c", "42", "secret42-Yv", "700", 5092, 6210,
                          pause(2000) + c_call.start() + sipp_recv(200) + c_call.request("ACK", 2, true) +
                              sipp_caller_id_update() + joined_to_a() + stream(tone_c_hz) +
                              "  <recv request=\"BYE\" timeout=\"20000\"/>\n" +
                              sipp_answer_last());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(exit_code(a), 0) << report();
    EXPECT_EQ(exit_code(c), 0) << report();
    heard_a->stop(SIGINT);
    heard_c->stop(SIGINT);
    const auto a_audio = prompt_finder::rtp_audio(path("a.pcap"), 6200);
    const auto c_audio = prompt_finder::rtp_audio(path("c.pcap"), 6210);
    EXPECT_GE(blocks_with(a_audio, music_hz), 10) << "A heard no music while parked";
    EXPECT_GE(blocks_with(a_audio, tone_c_hz), 20) << "C's tone did not reach A";
    EXPECT_GE(blocks_with(c_audio, tone_a_hz), 20) << "A's tone did not reach C";
    EXPECT_LE(blocks_with(c_audio, tone_c_hz), 2) << "C's own tone came back";
    EXPECT_TRUE(wait_until([&] { return pbx.table_rows("cobjs").empty(); }, seconds(10), milliseconds(100)))
        << report();

    // D calls the empty orbit: the failure prompt, then the server's BYE.
    peer_process* heard_d = capture("d", 6230);
    ASSERT_NE(heard_d, nullptr);
    std::this_thread::sleep_for(seconds(1));
    const sipp_caller d_call{"43", "700", offer};
    peer_process* d = run("d", "43", "secret43-Qr", "700", 5096, 6230,
                          d_call.start() + sipp_recv(200) + d_call.request("ACK", 2, true) +
                              sipp_caller_id_update() + "  <recv request=\"BYE\" timeout=\"10000\"/>\n" + sipp_answer_last());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(exit_code(d), 0) << report();
    heard_d->stop(SIGINT);
    const auto names = prompts.names(prompt_finder::find_prompts(prompt_finder::rtp_audio(path("d.pcap"), 6230)));
    ASSERT_EQ(names.size(), 1u) << report();
    EXPECT_EQ(names[0], "code_pickup_failed");
    EXPECT_TRUE(wait_until([&] { return pbx.table_rows("cobjs").empty(); }, seconds(10), milliseconds(100)))
        << report();
}

}  // namespace
