// Parking, pickup and intercept through a started vantrel with sipp phones.
// 40 (A) calls 41 (B), who answers and parks A by a REFER to the park code
// with orbit 700: B gets its 202 before the server ends B's leg, and A waits
// on the orbit with its music (a 1500 Hz tone). 42 (C) calls the orbit and
// is joined to A; each streams a tone (A 300 Hz, C 1100 Hz) that the
// other's capture holds. Then 43 (D) calls the orbit, now empty: D hears the
// failure prompt (a tone-coded test prompt) and is hung up by the server,
// and a caller reaching the orbit meanwhile is not joined to D. Orbit 701's
// reminder rings B back with A's call. Pickup by name of a call ringing at
// 41 waits a second and follows 41's dialog_subscribe; barge joins all
// three parties, a listener is heard by neither. The park code dialled from
// a second line parks the talking call for the retrieve code, and the
// conference code pulls the other party and the code call into room 901.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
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
#include "tests/support/packet_capture.h"
#include "tests/support/prompt_finder.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

constexpr int music_hz = 1500;
constexpr int tone_a_hz = 300;
constexpr int tone_c_hz = 1100;
constexpr int tone_b_hz = 700;
constexpr int tone_d_hz = 1900;

const std::string offer =
    "v=0\r\no=sipp 1 1 IN IP4 [local_ip]\r\ns=-\r\nc=IN IP4 [media_ip]\r\nt=0 0\r\n"
    "m=audio [media_port] RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n";

// Steps of the retrieving caller, written below.
std::string answer_names_a(const std::string& also = std::string());
std::string until_bye_answering_reinvites();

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

// The 50 ms blocks that hold both tones of the ding-dong test prompt (the
// second prompt of the set), each with at least a seventh of the sound: over
// two other tones each has about a quarter.
int blocks_with_ding_dong(const std::vector<int16_t>& samples)
{
    const auto [low, high] = prompt_finder::code_tones(1);
    int count = 0;
    for (size_t at = 0; at + 400 <= samples.size(); at += 400)
        if (tone_share(&samples[at], 400, low) > 0.14 && tone_share(&samples[at], 400, high) > 0.14) count++;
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
    write_text(dir / "users/6.xml", "<row><alias>6</alias><domain>1</domain><type>orbits</type><id>2</id></row>");
    write_text(dir / "user_alias/6.xml",
               "<row><user>6</user><domain>1</domain><name>701</name><display>701</display></row>");
    // Room 901 is open: the conference code pulls calls into it.
    write_text(dir / "users/7.xml", "<row><alias>7</alias><domain>1</domain><type>conferences</type><id>1</id></row>");
    write_text(dir / "user_alias/7.xml",
               "<row><user>7</user><domain>1</domain><name>901</name><display>901</display></row>");
    write_table_rows(dir, "conferences", {"<row><name>901</name><type>open</type></row>"});
    write_text(dir / "extensions/index.txt", "5\n");
    write_text(dir / "users/index.txt", "8\n");
    write_text(dir / "user_alias/index.txt", "8\n");
    // 701 rings the parker back after three seconds.
    write_table_rows(dir, "orbits", {"<row><moh>1</moh></row>", "<row><moh>1</moh><reminder>3</reminder></row>"});
    write_table_rows(dir, "mohs", {"<row><name>tone</name><type>file</type><file>parkmusic.wav</file></row>"});
    add_row_columns(dir / "domains/1.xml",
                    "<code_park>*85</code_park><code_retrieve>*86</code_retrieve><code_pickup>*87</code_pickup>"
                    "<code_barge>*81</code_barge><code_listen>*83</code_listen><code_conf>*88</code_conf>");
    // 42 may barge in on 41's calls, 43 may listen to them. 41's pickup
    // list (dialog_subscribe "42 5*") lets 42 pick up its calls, not 43.
    add_row_columns(dir / "extensions/3.xml", "<barge>41</barge>");
    add_row_columns(dir / "extensions/4.xml", "<listen>41</listen>");
}

class park_pickup : public namespace_suite<park_pickup> {
public:
    static constexpr const char* namespace_tag = "parking";

protected:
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
            // Long enough for a second caller to reach the orbit while the
            // first still hears it.
            prompts.add(dir / "audio_en", "code_pickup_failed", 3000);
            // The ding-dong of a barge: the set's second prompt.
            prompts.add(dir / "audio_moh", "dingdong", 800);
            prompt_finder::write_wav(dir / "audio_moh/parkmusic.wav", sine(music_hz, 2000));
        };
        // The call tables are written out, so that the test sees calls come
        // and go.
        return pbx.start(*ns, "<ring180>true</ring180><log_event_app>9</log_event_app>"
                              "<write_cobjs_to_fs>true</write_cobjs_to_fs><write_legs_to_fs>true</write_legs_to_fs>"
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
    std::string stream_exec(int frequency)
    {
        return "      <exec rtp_stream=\"" + tone_stream(frequency) + ",-1,8\"/>\n";
    }
    std::string stream(int frequency)
    {
        return "  <nop>\n    <action>\n" + stream_exec(frequency) + "    </action>\n  </nop>\n";
    }
    // C (42) dials the retrieve code with orbit 700 after letting A hear the
    // music for a while; A and C then hear each other, the music stops, and
    // every call object is gone once A has hung up.
    void retrieve_from_700(peer_process* a, peer_process* heard_a, peer_process* heard_c)
    {
        const sipp_caller c_call{"42", "*86700", offer};
        peer_process* c = run("c", "42", "secret42-Yv", "*86700", 5092, 6210,
                              pause(1500) + c_call.start() + answer_names_a(stream_exec(tone_c_hz)) +
                                  c_call.request("ACK", 2, true) + until_bye_answering_reinvites());
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(exit_code(a), 0) << report();
        EXPECT_EQ(exit_code(c), 0) << report();
        heard_a->stop(SIGINT);
        heard_c->stop(SIGINT);
        const auto a_audio = prompt_finder::rtp_audio(path("a.pcap"), 6200);
        const auto c_audio = prompt_finder::rtp_audio(path("c.pcap"), 6210);
        EXPECT_GE(blocks_with(a_audio, music_hz), 20) << "A heard no music while parked";
        EXPECT_LE(blocks_with(c_audio, music_hz), 2) << "the music went on after the retrieval";
        EXPECT_GE(blocks_with(a_audio, tone_c_hz), 20) << "C's tone did not reach A";
        EXPECT_GE(blocks_with(c_audio, tone_a_hz), 20) << "A's tone did not reach C";
        EXPECT_TRUE(wait_until([&] { return pbx.table_rows("cobjs").empty(); }, seconds(10), milliseconds(100)))
            << report();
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
        if (!start_packet_capture(*peers.back(), ns->name, "udp dst port " + std::to_string(media_port), file, 60,
                                  path(name + "_dumpcap_out.txt"), path(name + "_dumpcap_err.txt")))
            return nullptr;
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

    started_pbx pbx;
    prompt_finder::tone_prompt_set prompts;
    std::vector<std::unique_ptr<peer_process>> peers;
};


// B's phone: answers A, then after the pause parks A on orbit 700 by
// REFER; the 202 must come before the server's BYE for B's leg, or sipp
// fails the scenario.
std::string parking_phone(int pause_ms = 1000)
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
  <pause milliseconds="PAUSE"/>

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
    const size_t pause_at = steps.find("PAUSE");
    steps.replace(pause_at, 5, std::to_string(pause_ms));
    return steps + sipp_answer_last();
}

// The answer that joins C to A: its P-Asserted-Identity names A (40), so
// no caller-ID update follows to repeat it.
// also: further actions on that answer, such as starting a stream there.
std::string answer_names_a(const std::string& also)
{
    return "  <recv response=\"200\">\n    <action>\n"
           "      <ereg regexp=\"P-Asserted-Identity: [^\\r\\n]*sip:40@\" search_in=\"msg\" check_it=\"true\" "
           "assign_to=\"joined\"/>\n" + also + "    </action>\n  </recv>\n"
           "  <Reference variables=\"joined\"/>\n";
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

    peer_process* b = run("b", "41", "", "", 5070, 6220, parking_phone());
    ASSERT_NE(b, nullptr);
    // A talks to B, is parked and hears the orbit's music, then is joined
    // to C (told so by a caller-ID update) and talks to C before hanging up.
    const sipp_caller a_call{"40", "41", offer};
    peer_process* a = run("a", "40", "secret40-Xq", "41", 5090, 6200,
                          a_call.start() + sipp_recv(180) + sipp_recv(200) +
                              a_call.request("ACK", 2, true) + stream(tone_a_hz) +
                              "  <recv request=\"INFO\" timeout=\"20000\"/>\n" + sipp_answer_last() + pause(3000) +
                              a_call.request("BYE", 3, true) + sipp_recv(200));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(exit_code(b), 0) << report();
    // A is parked now; C calls the orbit and stays until A has hung up. The
    // orbit joins C to A as it answers, and the answer names A.
    const sipp_caller c_call{"42", "700", offer};
    peer_process* c = run("c", "42", "secret42-Yv", "700", 5092, 6210,
                          pause(2000) + c_call.start() + answer_names_a() + c_call.request("ACK", 2, true) +
                              stream(tone_c_hz) +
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
    // While D still hears the prompt, 42 (now E) calls the orbit too: it
    // must not be joined to D (D's tone), but hear the failure itself.
    peer_process* heard_d = capture("d", 6230);
    peer_process* heard_e = capture("e", 6250);
    ASSERT_TRUE(heard_d != nullptr && heard_e != nullptr) << report();
    const sipp_caller d_call{"43", "700", offer};
    const auto refused = [&](const sipp_caller& call, const std::string& tone) {
        return call.start() + sipp_recv(200) + call.request("ACK", 2, true) + tone +
               "  <recv request=\"BYE\" timeout=\"10000\"/>\n" + sipp_answer_last();
    };
    peer_process* d = run("d", "43", "secret43-Qr", "700", 5096, 6230, refused(d_call, stream(tone_d_hz)));
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(wait_until(
        [&] {
            for (const std::string& row : pbx.table_rows("cobjs"))
                if (row.find("<is>failed</is>") != std::string::npos) return true;
            return false;
        },
        seconds(10), milliseconds(20)))
        << report();
    const sipp_caller e_call{"42", "700", offer};
    peer_process* e = run("e", "42", "secret42-Yv", "700", 5098, 6250, refused(e_call, ""));
    ASSERT_NE(e, nullptr);
    // E's call reached the orbit while D's was still there.
    EXPECT_TRUE(wait_until(
        [&] {
            int failed = 0;
            for (const std::string& row : pbx.table_rows("cobjs"))
                if (row.find("<is>failed</is>") != std::string::npos) failed++;
            return failed == 2;
        },
        seconds(10), milliseconds(20)))
        << report();
    EXPECT_EQ(exit_code(d), 0) << report();
    EXPECT_EQ(exit_code(e), 0) << report();
    heard_d->stop(SIGINT);
    heard_e->stop(SIGINT);
    for (const auto& [name, port] : {std::pair<std::string, int>{"d", 6230}, {"e", 6250}}) {
        const auto audio = prompt_finder::rtp_audio(path(name + ".pcap"), port);
        const auto names = prompts.names(prompt_finder::find_prompts(audio));
        ASSERT_EQ(names.size(), 1u) << name << "\n" << report();
        EXPECT_EQ(names[0], "code_pickup_failed") << name;
        if (name == "e") {
            EXPECT_LE(blocks_with(audio, tone_d_hz), 2) << "E was joined to D";
        }
    }
    EXPECT_TRUE(wait_until([&] { return pbx.table_rows("cobjs").empty(); }, seconds(10), milliseconds(100)))
        << report();
}

// A phone that rings until the server cancels it.
std::string rings_until_cancelled(const std::string& user = "41")
{
    return "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", user, "") +
           "  <recv request=\"CANCEL\"/>\n" + sipp_answer_in_dialog("200 OK", user, "") + cancelled_invite_steps();
}

// A phone of 41 that answers and talks until the caller hangs up.
std::string answers_and_talks(const std::string& tone)
{
    return "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", "41", "") +
           sipp_answer_in_dialog("200 OK", "41", offer) + "  <recv request=\"ACK\"/>\n" + tone +
           "  <recv request=\"BYE\" timeout=\"30000\"/>\n" + sipp_answer_last();
}

// The number in the first log line after from that begins with the text, up
// to the first character that is no digit; -1 when there is none.
long long logged_number(const std::string& log, const std::string& text, size_t from = 0)
{
    const size_t at = log.find(text, from);
    if (at == std::string::npos) return -1;
    size_t end = at + text.size();
    while (end < log.size() && std::isdigit(static_cast<unsigned char>(log[end]))) end++;
    return end == at + text.size() ? -1 : std::stoll(log.substr(at + text.size(), end - at - text.size()));
}

// Whether a row of the table holds every one of the texts.
bool has_row_with(const started_pbx& pbx, const std::string& table, const std::vector<std::string>& texts)
{
    for (const std::string& row : pbx.table_rows(table)) {
        bool all = true;
        for (const std::string& text : texts) all = all && row.find(text) != std::string::npos;
        if (all) return true;
    }
    return false;
}

// A call of 40 (A) to 41 that is answered by somebody, streams A's tone and
// hangs up after talking for the time given.
std::string a_calls_41(const std::string& stream_a, int talk_ms)
{
    const sipp_caller call{"40", "41", offer};
    return call.start() + sipp_recv(180) + sipp_recv(200) + call.request("ACK", 2, true) +
           stream_a + "  <pause milliseconds=\"" + std::to_string(talk_ms) + "\"/>\n" +
           call.request("BYE", 3, true) + sipp_recv(200);
}

// The second stamped on the first log line holding the text, as a count of
// seconds within the day; -1 when there is none. Lines begin
// "[level] YYYYMMDDhhmmss: ".
long long logged_second(const std::string& log, const std::string& text)
{
    const size_t at = log.find(text);
    if (at == std::string::npos) return -1;
    const size_t line = log.rfind('\n', at);
    const size_t stamp = log.find("] ", line == std::string::npos ? 0 : line) + 2;
    if (stamp + 14 > log.size()) return -1;
    const auto digits = [&](size_t from) { return std::stoll(log.substr(stamp + from, 2)); };
    return digits(8) * 3600 + digits(10) * 60 + digits(12);
}

// Nobody retrieves A from orbit 701, whose reminder is three seconds: the
// reminder rings B, the parker, with A's call; B answers and the two talk.
TEST_F(park_pickup, the_reminder_rings_the_parker_with_the_parked_call)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("dumpcap");
    REQUIRE_PEER("tshark");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(register_phone("41", "secret41-Zw", 5070)) << report();
    peer_process* heard_a = capture("a", 6200);
    peer_process* heard_b = capture("reminded", 6240);
    ASSERT_TRUE(heard_a != nullptr && heard_b != nullptr) << report();

    std::string parking = parking_phone();
    const size_t refer_to = parking.find("*85700");
    ASSERT_NE(refer_to, std::string::npos);
    parking.replace(refer_to, 6, "*85701");
    peer_process* b = run("b", "41", "", "", 5070, 6220, parking);
    ASSERT_NE(b, nullptr);
    // A is parked about a second after answering, rung back three seconds
    // later and then talks to B.
    peer_process* a = run("a", "40", "secret40-Xq", "41", 5090, 6200, a_calls_41(stream(tone_a_hz), 10000));
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(exit_code(b), 0) << report();
    // B's phone again, on the same port, for the reminder: a call of its
    // own, which sipp cannot take within the parking call's scenario. The
    // reminder's INVITE names A as the caller; a late start is covered by
    // the INVITE's retransmissions.
    peer_process* reminded =
        run("reminded", "41", "", "", 5070, 6240,
            "  <recv request=\"INVITE\" timeout=\"15000\">\n    <action>\n"
            "      <ereg regexp=\"From: [^\\r\\n]*sip:40@\" search_in=\"msg\" check_it=\"true\" "
            "assign_to=\"from_a\"/>\n    </action>\n  </recv>\n  <Reference variables=\"from_a\"/>\n" +
                sipp_answer_in_dialog("180 Ringing", "41", "") + sipp_answer_in_dialog("200 OK", "41", offer) +
                "  <recv request=\"ACK\"/>\n" + stream(tone_b_hz) +
                "  <recv request=\"BYE\" timeout=\"20000\"/>\n" + sipp_answer_last());
    ASSERT_NE(reminded, nullptr);
    EXPECT_EQ(exit_code(a), 0) << report();
    EXPECT_EQ(exit_code(reminded), 0) << report();
    heard_a->stop(SIGINT);
    heard_b->stop(SIGINT);
    const auto a_audio = prompt_finder::rtp_audio(path("a.pcap"), 6200);
    const auto b_audio = prompt_finder::rtp_audio(path("reminded.pcap"), 6240);
    EXPECT_GE(blocks_with(a_audio, music_hz), 10) << "A heard no music while parked";
    EXPECT_GE(blocks_with(a_audio, tone_b_hz), 20) << "B's tone did not reach A after the reminder";
    EXPECT_GE(blocks_with(b_audio, tone_a_hz), 20) << "A's tone did not reach B after the reminder";
    // The log stamps whole seconds: three seconds apart shows as two to
    // four.
    const std::string log = read_text(pbx.log);
    const long long parked = logged_second(log, "Parking call on orbit 701");
    long long reminded_at = logged_second(log, "Park reminder");
    ASSERT_TRUE(parked >= 0 && reminded_at >= 0) << report();
    if (reminded_at < parked) reminded_at += 24 * 3600;  // over midnight
    EXPECT_GE(reminded_at - parked, 2) << report();
    EXPECT_LE(reminded_at - parked, 4) << report();
    EXPECT_EQ(log.find("Park reminder failed"), std::string::npos) << report();
    EXPECT_TRUE(wait_until([&] { return pbx.table_rows("cobjs").empty(); }, seconds(10), milliseconds(100)))
        << report();
}

// A pickup by name the server turns down: the call goes on as a dialled
// number that does not exist.
std::string refused_pickup(const std::string& extension)
{
    const sipp_caller call{extension, "*8741", offer};
    return call.start() + sipp_recv(404) + call.request("ACK", 2, true, 1);
}

// The row form of a wall-clock time: seconds, ".", milliseconds.
std::string row_time(system_clock::time_point at)
{
    const long long ms = duration_cast<milliseconds>(at.time_since_epoch()).count();
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000);
}

// 41 rings (its phone never answers). 42 asks for the call at once and is
// refused as too early; 43, whom 41's dialog_subscribe leaves out, is
// refused once the call has rung for 1.5 s; then 42 takes it and talks to
// A, and 41's phone is cancelled. The call logic's clock stands still from
// before the call rings until the early request has been judged, so that
// request is early however long a loaded machine takes to deliver it.
TEST_F(park_pickup, pickup_by_name_needs_a_second_of_ringing_and_the_ringing_extensions_leave)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("dumpcap");
    REQUIRE_PEER("tshark");
    const std::string call_clock = path("call_clock.txt");
    pbx.binary = VANTREL_CALL_STAND_IN;
    pbx.environment = {"VANTREL_CALL_CLOCK=" + call_clock};
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(register_phone("41", "secret41-Zw", 5070)) << report();
    peer_process* heard_a = capture("a", 6200);
    peer_process* heard_c = capture("c", 6210);
    ASSERT_TRUE(heard_a != nullptr && heard_c != nullptr) << report();

    peer_process* b = run("b", "41", "", "", 5070, 6220, rings_until_cancelled());
    ASSERT_NE(b, nullptr);
    const auto ringing_since = system_clock::now();
    write_text(call_clock, row_time(ringing_since));
    const sipp_caller a_call{"40", "41", offer};
    // A's call is answered by 42's pickup: the answer names the party that
    // picked up, not the one A dialled, and no update repeats it.
    peer_process* a = run("a", "40", "secret40-Xq", "41", 5090, 6200,
                          a_call.start() + sipp_recv(180) +
                              "  <recv response=\"200\">\n    <action>\n"
                              "      <ereg regexp=\"P-Asserted-Identity: [^\\r\\n]*sip:42@\" search_in=\"msg\" "
                              "check_it=\"true\" assign_to=\"picked\"/>\n    </action>\n  </recv>\n"
                              "  <Reference variables=\"picked\"/>\n" + a_call.request("ACK", 2, true) +
                              stream(tone_a_hz) + pause(3000) +
                              a_call.request("BYE", 3, true) + sipp_recv(200));
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(wait_until([&] { return has_row_with(pbx, "cobjs", {"<type>attendant</type>", "<is>ringing</is>"}); },
                           seconds(10), milliseconds(10)))
        << report();

    peer_process* early = run("early", "42", "secret42-Yv", "*8741", 5092, 6230, refused_pickup("42"));
    ASSERT_NE(early, nullptr);
    EXPECT_EQ(exit_code(early), 0) << report();
    const std::string after_early = read_text(pbx.log);
    // Judged on the held clock: the call began ringing at the very time.
    EXPECT_EQ(logged_number(after_early, "Ignoring directed pickup request for call leg because the difference of "),
              0)
        << report();

    // The call's age is what the server judges by: the clock goes on from
    // where it stood once the call has rung for 1.5 s of real time, so it
    // never runs back.
    wait_until([&] { return system_clock::now() - ringing_since >= milliseconds(1500); }, seconds(3),
               milliseconds(10));
    write_text(call_clock, "");
    peer_process* outsider = run("outsider", "43", "secret43-Qr", "*8741", 5096, 6240, refused_pickup("43"));
    ASSERT_NE(outsider, nullptr);
    EXPECT_EQ(exit_code(outsider), 0) << report();
    EXPECT_NE(read_text(pbx.log).find("User 43 has not permission to pick up a call from 41"), std::string::npos)
        << report();

    const sipp_caller c_call{"42", "*8741", offer};
    peer_process* c = run("c", "42", "secret42-Yv", "*8741", 5094, 6210,
                          c_call.start() + answer_names_a() + c_call.request("ACK", 2, true) +
                              stream(tone_c_hz) + "  <recv request=\"BYE\" timeout=\"20000\"/>\n" +
                              sipp_answer_last());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(exit_code(c), 0) << report();
    EXPECT_EQ(exit_code(a), 0) << report();
    EXPECT_EQ(exit_code(b), 0) << "41's phone was not cancelled\n" << report();
    heard_a->stop(SIGINT);
    heard_c->stop(SIGINT);
    const std::string log = read_text(pbx.log);
    // The last age logged is that of the pickup that succeeded.
    const size_t last = log.rfind("diff from now ");
    ASSERT_NE(last, std::string::npos) << report();
    EXPECT_GE(logged_number(log, "diff from now ", last), 1500) << report();
    const auto a_audio = prompt_finder::rtp_audio(path("a.pcap"), 6200);
    const auto c_audio = prompt_finder::rtp_audio(path("c.pcap"), 6210);
    EXPECT_GE(blocks_with(a_audio, tone_c_hz), 20) << "C's tone did not reach A";
    EXPECT_GE(blocks_with(c_audio, tone_a_hz), 20) << "A's tone did not reach C";
    EXPECT_TRUE(wait_until([&] { return pbx.table_rows("cobjs").empty(); }, seconds(10), milliseconds(100)))
        << report();
}

// A (40) talks to B (41). 42 barges in with *81 41: all three hear each
// other and A and B hear the ding-dong. On a second call 43 listens with
// *83 41: it hears both, and neither hears 43.
TEST_F(park_pickup, barge_joins_all_three_and_a_listener_is_not_heard)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("dumpcap");
    REQUIRE_PEER("tshark");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(register_phone("41", "secret41-Zw", 5070)) << report();
    const struct {
        const char* name;
        const char* extension;
        const char* password;
        const char* code;
        int tone;
        bool heard;  // by A and B
    } cases[] = {
        {"barge", "42", "secret42-Yv", "*8141", tone_c_hz, true},
        {"listen", "43", "secret43-Qr", "*8341", tone_d_hz, false},
    };
    int base = 6300;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const std::string name = each.name;
        const int a_port = base, x_port = base + 10, b_port = base + 20;
        base += 100;
        peer_process* heard_a = capture(name + "_a", a_port);
        peer_process* heard_b = capture(name + "_b", b_port);
        peer_process* heard_x = capture(name + "_x", x_port);
        ASSERT_TRUE(heard_a != nullptr && heard_b != nullptr && heard_x != nullptr) << report();
        peer_process* b = run(name + "_b", "41", "", "", 5070, b_port, answers_and_talks(stream(tone_b_hz)));
        ASSERT_NE(b, nullptr);
        peer_process* a = run(name + "_a", "40", "secret40-Xq", "41", 5090, a_port, a_calls_41(stream(tone_a_hz), 8000));
        ASSERT_NE(a, nullptr);
        ASSERT_TRUE(wait_until([&] { return has_row_with(pbx, "legs", {"<ext>2</ext>", "<state>connected</state>"}); },
                               seconds(10), milliseconds(20)))
            << report();
        const sipp_caller x_call{each.extension, each.code, offer};
        // The barger hangs up by itself; the listener is let go when the
        // call it listens to ends (A hangs up).
        const std::string x_ends = each.heard ? pause(4000) + x_call.request("BYE", 3, true) + sipp_recv(200)
                                              : "  <recv request=\"BYE\" timeout=\"20000\"/>\n" + sipp_answer_last();
        peer_process* x = run(name + "_x", each.extension, each.password, each.code, 5092, x_port,
                              x_call.start() + sipp_recv(200) + x_call.request("ACK", 2, true) + stream(each.tone) +
                                  x_ends);
        ASSERT_NE(x, nullptr);
        EXPECT_EQ(exit_code(x), 0) << report();
        EXPECT_EQ(exit_code(a), 0) << report();
        EXPECT_EQ(exit_code(b), 0) << report();
        for (peer_process* p : {heard_a, heard_b, heard_x}) p->stop(SIGINT);
        const auto a_audio = prompt_finder::rtp_audio(path(name + "_a.pcap"), a_port);
        const auto b_audio = prompt_finder::rtp_audio(path(name + "_b.pcap"), b_port);
        const auto x_audio = prompt_finder::rtp_audio(path(name + "_x.pcap"), x_port);
        EXPECT_GE(blocks_with(x_audio, tone_a_hz), 20) << "A's tone did not reach the interceptor";
        EXPECT_GE(blocks_with(x_audio, tone_b_hz), 20) << "B's tone did not reach the interceptor";
        EXPECT_LE(blocks_with(x_audio, each.tone), 2) << "the interceptor's own tone came back";
        EXPECT_GE(blocks_with(a_audio, tone_b_hz), 20) << "A and B did not talk";
        EXPECT_GE(blocks_with(b_audio, tone_a_hz), 20) << "A and B did not talk";
        if (each.heard) {
            EXPECT_GE(blocks_with(a_audio, each.tone), 20) << "A did not hear the interceptor";
            EXPECT_GE(blocks_with(b_audio, each.tone), 20) << "B did not hear the interceptor";
            // The ding-dong (800 ms, 16 blocks) sounds once for each, over
            // the talk.
            for (const auto* audio : {&a_audio, &b_audio, &x_audio}) {
                EXPECT_GE(blocks_with_ding_dong(*audio), 12) << report();
                EXPECT_LE(blocks_with_ding_dong(*audio), 18);
            }
        } else {
            EXPECT_LE(blocks_with(a_audio, each.tone), 2) << "A heard the listener";
            EXPECT_LE(blocks_with(b_audio, each.tone), 2) << "B heard the listener";
        }
        EXPECT_TRUE(wait_until([&] { return pbx.table_rows("cobjs").empty(); }, seconds(10), milliseconds(100)))
            << report();
    }
}

// B talks to A and, meanwhile, calls 42 from a second line of its own,
// which rings. B's REFER to the park code in A's call parks A, the party of
// the call the REFER came in, and leaves the newer call ringing.
TEST_F(park_pickup, a_refer_parks_the_call_it_came_in_not_the_parkers_newer_call)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("dumpcap");
    REQUIRE_PEER("tshark");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(register_phone("41", "secret41-Zw", 5070)) << report();
    ASSERT_TRUE(register_phone("42", "secret42-Yv", 5080)) << report();
    peer_process* heard_a = capture("a", 6200);
    ASSERT_NE(heard_a, nullptr) << report();

    peer_process* rings = run("rings", "42", "", "", 5080, 6270, rings_until_cancelled("42"));
    ASSERT_NE(rings, nullptr);
    peer_process* b = run("b", "41", "", "", 5070, 6220, parking_phone(4000));
    ASSERT_NE(b, nullptr);
    peer_process* a = run("a", "40", "secret40-Xq", "41", 5090, 6200, a_calls_41(stream(tone_a_hz), 9000));
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(wait_until([&] { return has_row_with(pbx, "legs", {"<ext>2</ext>", "<state>connected</state>"}); },
                           seconds(10), milliseconds(20)))
        << report();
    // B's second line calls 42 while B still talks to A, and hangs up
    // after B's REFER.
    const sipp_caller second{"41", "42", offer};
    peer_process* b2 = run("b2", "41", "secret41-Zw", "42", 5074, 6260,
                           second.start() + sipp_recv(180) + pause(6000) +
                               second.request("CANCEL", 2, false, 4) + sipp_recv(200) + sipp_recv(487) +
                               second.request("ACK", 2, true, 7));
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(exit_code(b), 0) << report();
    EXPECT_EQ(exit_code(b2), 0) << report();
    EXPECT_EQ(exit_code(rings), 0) << report();
    EXPECT_EQ(exit_code(a), 0) << report();
    heard_a->stop(SIGINT);
    const std::string log = read_text(pbx.log);
    // The newer call rang before the REFER came.
    EXPECT_LT(log.find("INVITE sip:42@127.0.0.1:5080"), log.find("REFER sip:pbx@")) << report();
    EXPECT_GE(blocks_with(prompt_finder::rtp_audio(path("a.pcap"), 6200), music_hz), 20) << "A was not parked";
    EXPECT_TRUE(wait_until([&] { return pbx.table_rows("cobjs").empty(); }, seconds(10), milliseconds(100)))
        << report();
}

// Waits for the server's BYE; a re-INVITE that renews the media on the way
// is answered with the same offer.
std::string until_bye_answering_reinvites()
{
    return R"(  <label id="1"/>
  <recv request="INVITE" optional="true" next="2"/>
  <recv request="BYE" timeout="20000"/>
)" + sipp_answer_last() +
           R"(  <nop next="9"/>
  <label id="2"/>
  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:42@[local_ip]:[local_port]>
Content-Type: application/sdp
Content-Length: [len]

)" + offer + R"(
    ]]>
  </send>
  <recv request="ACK"/>
  <nop next="1"/>
  <label id="9"/>
)";
}

// B parks A on 700 by REFER; 42 (C) dials the retrieve code with the
// orbit's name and talks to A, whose music stops.
TEST_F(park_pickup, the_retrieve_code_with_the_orbits_name_takes_the_parked_call)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("dumpcap");
    REQUIRE_PEER("tshark");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(register_phone("41", "secret41-Zw", 5070)) << report();
    peer_process* heard_a = capture("a", 6200);
    peer_process* heard_c = capture("c", 6210);
    ASSERT_TRUE(heard_a != nullptr && heard_c != nullptr) << report();

    peer_process* b = run("b", "41", "", "", 5070, 6220, parking_phone());
    ASSERT_NE(b, nullptr);
    // A is told when it talks to C.
    const sipp_caller a_call{"40", "41", offer};
    peer_process* a = run("a", "40", "secret40-Xq", "41", 5090, 6200,
                          a_call.start() + sipp_recv(180) + sipp_recv(200) +
                              a_call.request("ACK", 2, true) + stream(tone_a_hz) +
                              "  <recv request=\"INFO\" timeout=\"20000\">\n    <action>\n"
                              "      <ereg regexp=\"P-Asserted-Identity: [^\\r\\n]*sip:42@\" search_in=\"msg\" "
                              "check_it=\"true\" assign_to=\"retrieved\"/>\n    </action>\n  </recv>\n"
                              "  <Reference variables=\"retrieved\"/>\n" + sipp_answer_last() + pause(3000) +
                              a_call.request("BYE", 3, true) + sipp_recv(200));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(exit_code(b), 0) << report();
    ASSERT_TRUE(wait_until([&] { return has_row_with(pbx, "cobjs", {"<type>orbit</type>"}); }, seconds(10),
                           milliseconds(20)))
        << report();
    retrieve_from_700(a, heard_a, heard_c);
}

// B talks to A and dials the park code with orbit 700 from a second line:
// A waits on the orbit with its music, B's leg in that call is ended, and
// B's code call is told the orbit before its confirmation ends it. C then
// takes A with the retrieve code and the orbit's name, and A and C hear
// each other.
TEST_F(park_pickup, the_park_code_from_a_second_line_parks_the_talking_call)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("dumpcap");
    REQUIRE_PEER("tshark");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(register_phone("41", "secret41-Zw", 5070)) << report();
    peer_process* heard_a = capture("a", 6200);
    peer_process* heard_c = capture("c", 6210);
    ASSERT_TRUE(heard_a != nullptr && heard_c != nullptr) << report();

    peer_process* b = run("b", "41", "", "", 5070, 6220, answers_and_talks(stream(tone_b_hz)));
    ASSERT_NE(b, nullptr);
    const sipp_caller a_call{"40", "41", offer};
    peer_process* a = run("a", "40", "secret40-Xq", "41", 5090, 6200,
                          a_call.start() + sipp_recv(180) + sipp_recv(200) +
                              a_call.request("ACK", 2, true) + stream(tone_a_hz) +
                              "  <recv request=\"INFO\" timeout=\"20000\">\n    <action>\n"
                              "      <ereg regexp=\"P-Asserted-Identity: [^\\r\\n]*sip:42@\" search_in=\"msg\" "
                              "check_it=\"true\" assign_to=\"retrieved\"/>\n    </action>\n  </recv>\n"
                              "  <Reference variables=\"retrieved\"/>\n" + sipp_answer_last() + pause(3000) +
                              a_call.request("BYE", 3, true) + sipp_recv(200));
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(wait_until([&] { return has_row_with(pbx, "legs", {"<ext>2</ext>", "<state>connected</state>"}); },
                           seconds(10), milliseconds(20)))
        << report();
    // The code call's answer shows the orbit as its party; whoever ends the
    // call first, the server after the confirmation or the phone a while
    // later, the other answers.
    const sipp_caller park_call{"41", "*85700", offer};
    peer_process* parking = run("parking", "41", "secret41-Zw", "*85700", 5094, 6230,
                                park_call.start() +
                                    "  <recv response=\"200\">\n    <action>\n"
                                    "      <ereg regexp=\"P-Asserted-Identity: [^\\r\\n]*sip:700@\" "
                                    "search_in=\"msg\" check_it=\"true\" assign_to=\"orbit\"/>\n"
                                    "    </action>\n  </recv>\n  <Reference variables=\"orbit\"/>\n" +
                                    park_call.request("ACK", 2, true) +
                                    "  <recv request=\"BYE\" timeout=\"5000\" ontimeout=\"8\"/>\n" +
                                    sipp_answer_last() + "  <nop next=\"9\"/>\n  <label id=\"8\"/>\n" +
                                    park_call.request("BYE", 3, true) + sipp_recv(200) + "  <label id=\"9\"/>\n");
    ASSERT_NE(parking, nullptr);
    EXPECT_EQ(exit_code(b), 0) << report();
    EXPECT_EQ(exit_code(parking), 0) << report();
    ASSERT_TRUE(wait_until([&] { return has_row_with(pbx, "cobjs", {"<type>orbit</type>"}); }, seconds(10),
                           milliseconds(20)))
        << report();
    retrieve_from_700(a, heard_a, heard_c);
}

// B talks to A and dials the conference code from a second line: A's call
// moves into the open room 901, B's leg in it is ended, and B's code call
// joins A there; the two hear each other.
TEST_F(park_pickup, the_conference_code_joins_the_other_party_and_the_code_call_in_the_room)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("dumpcap");
    REQUIRE_PEER("tshark");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    ASSERT_TRUE(register_phone("41", "secret41-Zw", 5070)) << report();
    peer_process* heard_a = capture("a", 6200);
    peer_process* heard_x = capture("x", 6230);
    ASSERT_TRUE(heard_a != nullptr && heard_x != nullptr) << report();

    peer_process* b = run("b", "41", "", "", 5070, 6220, answers_and_talks(stream(tone_b_hz)));
    ASSERT_NE(b, nullptr);
    const sipp_caller a_call{"40", "41", offer};
    peer_process* a = run("a", "40", "secret40-Xq", "41", 5090, 6200,
                          a_call.start() + sipp_recv(180) + sipp_recv(200) +
                              a_call.request("ACK", 2, true) + stream(tone_a_hz) +
                              "  <recv request=\"BYE\" timeout=\"30000\"/>\n" + sipp_answer_last());
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(wait_until([&] { return has_row_with(pbx, "legs", {"<ext>2</ext>", "<state>connected</state>"}); },
                           seconds(10), milliseconds(20)))
        << report();
    const sipp_caller x_call{"41", "*88", offer};
    peer_process* x = run("x", "41", "secret41-Zw", "*88", 5094, 6230,
                          x_call.start() + sipp_recv(200) + x_call.request("ACK", 2, true) + stream(tone_c_hz) +
                              pause(5000) + x_call.request("BYE", 3, true) + sipp_recv(200));
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(exit_code(b), 0) << report();
    EXPECT_TRUE(wait_until([&] { return has_row_with(pbx, "cobjs", {"<type>conference</type>"}); }, seconds(10),
                           milliseconds(20)))
        << report();
    EXPECT_EQ(exit_code(x), 0) << report();
    // A is alone in the room now; the test lets it go.
    a->stop(SIGKILL);
    heard_a->stop(SIGINT);
    heard_x->stop(SIGINT);
    const auto a_audio = prompt_finder::rtp_audio(path("a.pcap"), 6200);
    const auto x_audio = prompt_finder::rtp_audio(path("x.pcap"), 6230);
    EXPECT_GE(blocks_with(a_audio, tone_c_hz), 20) << "B's code call was not heard by A in the room";
    EXPECT_GE(blocks_with(x_audio, tone_a_hz), 20) << "A was not heard by B's code call in the room";
    EXPECT_LE(blocks_with(x_audio, tone_c_hz), 2) << "the code call's own tone came back";
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
