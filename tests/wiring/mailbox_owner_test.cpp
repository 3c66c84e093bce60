// The owner's side of a mailbox through the started vantrel, with sipp and
// baresip as phones. 40 leaves a message in 41's mailbox (41 has no phone
// then, so the call goes straight to the mailbox); 41's message summary,
// watched by a sipp subscriber and by baresip's mwi module, counts it.
// 41 dials its mailbox (prefix 8), enters its PIN and marks the message
// heard with "9", or hears it to the end: both watchers count it as heard.
// With cell_mwi on, the new message calls 41's cell phone through a trunk
// (a sipp gateway), which presses 1, hears the PIN prompt, enters the PIN
// and hears the owner's menu. Menu "4" records a greeting the next caller
// hears; "6", "1", "41#" moves a message of 40's to 41, and "6", "3" records
// a spoken comment that a copy made right after it holds. Prompts are tone-coded test prompts found in
// captures of the RTP each phone received. The phones' scenarios wait for
// the test's word (an OPTIONS in their call) wherever they must wait for
// the server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/baresip_peer.h"
#include "tests/support/network_namespace.h"
#include "tests/support/packet_capture.h"
#include "tests/support/prompt_finder.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_notifies.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/sox_spectrum.h"
#include "tests/support/started_pbx.h"
#include "tests/support/tone_capture.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

std::string scenario(const std::string& steps)
{
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"call\">\n" + steps + "</scenario>\n";
}

std::string column_of(const std::string& row, const std::string& name)
{
    const std::string open = "<" + name + ">";
    const size_t at = row.find(open);
    if (at == std::string::npos) return std::string();
    const size_t from = at + open.size();
    return row.substr(from, row.find("</" + name + ">", from) - from);
}

// A step that logs the call's Call-ID, for the test's word to name it.
std::string log_call_id()
{
    return "  <nop>\n    <action>\n      <log message=\"CALLID=[call_id] \"/>\n    </action>\n  </nop>\n";
}

// The scenario waits here until the test sends its word.
std::string wait_for_word()
{
    return "  <recv request=\"OPTIONS\" timeout=\"30000\"/>\n";
}

std::string pause(int milliseconds)
{
    return "  <pause milliseconds=\"" + std::to_string(milliseconds) + "\"/>\n";
}

// A key as SIP INFO within a dialog the caller started.
std::string key_of(const sipp_caller& caller, char typed, int cseq)
{
    return caller.request("INFO", cseq, true, 0, "application/dtmf-relay",
                          std::string("Signal=") + typed + "\r\nDuration=160\r\n") +
           sipp_recv(200);
}

// The test prompts the mailbox and the placed call play; every other
// prompt of theirs is missing and skipped.
const char* const prompt_names[] = {"ex_enter_access_code", "mb_your_mailbox", "mb_you_have", "mb_main_menu",
                                    "mb_to_move2"};

class mailbox_owner : public namespace_suite<mailbox_owner> {
public:
    static constexpr const char* namespace_tag = "mbowner";

protected:
    void TearDown() override
    {
        for (auto& peer : peers) peer->stop(SIGKILL);
        pbx.server.stop();
    }

    // 41's mailbox behind prefix 8 with PIN 4711; more rows by the test.
    bool start(const std::function<void(const std::filesystem::path&)>& more = nullptr)
    {
        pbx.prepare = [this, more](const std::filesystem::path& dir) {
            add_row_columns(dir / "domains" / "1.xml", "<mb_prefix>8</mb_prefix>");
            add_row_columns(dir / "extensions" / "2.xml", "<mb_pin>4711</mb_pin>");
            std::filesystem::create_directories(dir / "audio_en");
            // The scan needs a prompt language: one file of the set is enough.
            std::filesystem::copy_file(std::filesystem::path(VANTREL_PROMPT_SET) / "audio_en/bi_1.wav",
                                       dir / "audio_en/bi_1.wav");
            prompts.add(dir / "audio_moh", "mb_beep", 100);
            for (const char* name : prompt_names) prompts.add(dir / "audio_en", name);
            if (more) more(dir);
        };
        return pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass><log_event_app>9</log_event_app>"
                              "<log_event_trunk>9</log_event_trunk><log_sip_dialog>true</log_sip_dialog>"
                              "<write_cobjs_to_fs>true</write_cobjs_to_fs><log_event_sip>9</log_event_sip>"
                              "<log_sip_other>true</log_sip_other>");
    }

    std::string path(const std::string& name) const { return (pbx.folder.folder / name).string(); }

    peer_process* spawn(const std::vector<std::string>& arguments, const std::string& name)
    {
        peers.push_back(std::make_unique<peer_process>());
        if (!peers.back()->start(arguments, path(name + "_out.txt"), path(name + "_err.txt"))) return nullptr;
        return peers.back().get();
    }

    // sipp with the scenario, from the address and port (media on
    // media_port); credentials make it a caller of vantrel, without them
    // it waits for calls.
    peer_process* sipp(const std::string& name, const std::string& steps, const std::string& address, int port,
                       int media_port, const std::vector<std::string>& credentials)
    {
        write_text(path(name + ".xml"), scenario(steps));
        std::vector<std::string> arguments = {"ip", "netns", "exec", ns->name, "sipp"};
        if (!credentials.empty()) arguments.push_back("127.0.0.1:5060");
        for (const std::string& a :
             {std::string("-sf"), path(name + ".xml"), std::string("-t"), std::string("u1"), std::string("-i"),
              address, std::string("-p"), std::to_string(port), std::string("-mi"), address, std::string("-mp"),
              std::to_string(media_port), std::string("-m"), std::string("1"), std::string("-nostdin"),
              std::string("-timeout"), std::string("60s"), std::string("-timeout_error"), std::string("-trace_err"),
              std::string("-error_file"), path(name + "_errors.txt"), std::string("-trace_logs"),
              std::string("-log_file"), path(name + "_log.txt"), std::string("-trace_msg"),
              std::string("-message_file"), path(name + "_messages.txt")})
            arguments.push_back(a);
        arguments.insert(arguments.end(), credentials.begin(), credentials.end());
        return spawn(arguments, name);
    }
    peer_process* caller(const std::string& name, const std::string& extension, const std::string& password,
                         const std::string& dialled, int port, int media_port, const std::string& steps)
    {
        return sipp(name, steps, "127.0.0.1", port, media_port,
                    {"-au", extension, "-ap", password, "-auth_uri", dialled + "@pbx.example.test"});
    }

    // The extension's subscription to its own message summary. NOTIFYs
    // that come back to back (a recount and the hang-up's refresh) are
    // answered by sipp itself (-aa); its message trace holds them all.
    peer_process* summary_watcher(const std::string& extension, const std::string& password, int port)
    {
        return sipp("watcher" + extension,
                    sipp_watcher_steps(extension, extension, "message-summary", "application/simple-message-summary"),
                    "127.0.0.1", port, 6000 + (port - 5000) * 10,
                    {"-au", extension, "-ap", password, "-auth_uri", extension + "@pbx.example.test", "-aa"});
    }
    std::vector<std::string> summaries(const std::string& extension) const
    {
        std::vector<std::string> bodies;
        for (const sipp_notify& each : notifies_in(read_text(path("watcher" + extension + "_messages.txt"))))
            bodies.push_back(each.body);
        return bodies;
    }
    bool last_summary_has(const std::string& extension, const std::string& line)
    {
        return wait_until(
            [&] {
                const std::vector<std::string> bodies = summaries(extension);
                return !bodies.empty() && bodies.back().find(line) != std::string::npos;
            },
            seconds(15), milliseconds(100));
    }

    // The word for the scenario name: an OPTIONS into the call it logged.
    bool tell(const std::string& name, const std::string& address, int port)
    {
        std::string call_id;
        if (!wait_until(
                [&] {
                    const std::string logged = read_text(path(name + "_log.txt"));
                    const size_t at = logged.find("CALLID=");
                    if (at == std::string::npos) return false;
                    call_id = logged.substr(at + 7, logged.find(' ', at + 7) - at - 7);
                    return true;
                },
                seconds(15), milliseconds(50)))
            return false;
        const std::string word = std::to_string(++words);
        const std::string options = "OPTIONS sip:test@" + address + ":" + std::to_string(port) +
                                    " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bKword" + word +
                                    "\r\nFrom: <sip:test@127.0.0.1>;tag=word" + word + "\r\nTo: <sip:test@" + address +
                                    ">\r\nCall-ID: " + call_id + "\r\nCSeq: " + word +
                                    " OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        if (!ns->enter()) return false;
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        to.sin_port = htons(uint16_t(port));
        const bool sent = sendto(fd, options.data(), options.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                                 sizeof to) == ssize_t(options.size());
        close(fd);
        ns->leave();
        return sent;
    }

    // The row files of a table, one text each.
    std::vector<std::string> rows(const std::string& table) const { return pbx.table_rows(table); }
    // The state of the mailbox call (the only call object with one).
    std::string mailbox_state() const
    {
        for (const std::string& row : rows("cobjs"))
            if (column_of(row, "type") == "mailbox") return column_of(row, "is");
        return std::string();
    }
    bool mailbox_reaches(const std::string& state)
    {
        return wait_until([&] { return mailbox_state() == state; }, seconds(20), milliseconds(20));
    }

    // A capture of the RTP that reaches the port, running once its file is
    // there.
    peer_process* capture(const std::string& name, int media_port)
    {
        const std::string file = path(name + ".pcap");
        peers.push_back(std::make_unique<peer_process>());
        if (!start_packet_capture(*peers.back(), ns->name, "udp dst port " + std::to_string(media_port), file, 120,
                                  path(name + "_dumpcap_out.txt"), path(name + "_dumpcap_err.txt")))
            return nullptr;
        return peers.back().get();
    }
    // The test prompts heard so far in the capture.
    std::vector<std::string> heard(const std::string& name, int media_port) const
    {
        return prompts.names(prompt_finder::find_prompts(prompt_finder::rtp_audio(path(name + ".pcap"), media_port)));
    }
    bool hears(const std::string& name, int media_port, const std::string& prompt)
    {
        return wait_until(
            [&] {
                for (const std::string& each : heard(name, media_port))
                    if (each == prompt) return true;
                return false;
            },
            seconds(20), milliseconds(300));
    }

    // The caller calls the mailbox's owner (no phone), skips the greeting
    // with "#" and speaks for two seconds after the beep: one new voice
    // message of the owner's.
    bool deposit(const std::string& from = "40", const std::string& password = "secret40-Xq",
                 const std::string& to = "41")
    {
        const sipp_caller call{from, to, sipp_pcmu_offer()};
        const std::string steps = call.start() + sipp_recv(180, true) + sipp_recv(183, true) + sipp_recv(200) +
                                  call.request("ACK", 2, true) + key_of(call, '#', 3) +
                                  log_call_id() + wait_for_word() + pause(2000) + call.request("BYE", 4, true) +
                                  sipp_recv(200);
        const size_t before = rows("messages").size();
        peer_process* depositor = caller("depositor", from, password, to, 5072, 6000, steps);
        if (depositor == nullptr) return false;
        // The recording has started once its row is there.
        const auto recording = [&] {
            for (const std::string& row : rows("messages"))
                if (column_of(row, "type") == "com") return true;
            return false;
        };
        if (!wait_until(recording, seconds(20), milliseconds(20))) return false;
        if (!tell("depositor", "127.0.0.1", 5072)) return false;
        if (exit_code(depositor) != 0) return false;
        // Done once the engine reported the file written and the recount
        // that follows has gone out.
        return wait_until(
            [&] {
                const std::vector<std::string> found = rows("messages");
                if (found.size() != before + 1 || recording()) return false;
                for (const std::string& row : found)
                    if (column_of(row, "avail") != "true") return false;
                return true;
            },
            seconds(10), milliseconds(100));
    }

    // The peer's exit code once it ended by itself; -1 when it did not.
    static int exit_code(peer_process* peer)
    {
        int status = -1;
        const bool ended = wait_until(
            [&] { return peer->pid > 0 && waitpid(peer->pid, &status, WNOHANG) == peer->pid; }, seconds(60),
            milliseconds(100));
        if (!ended) return -1;
        peer->pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    int words = 0;
};


// 41 calls its mailbox and enters its PIN; the scenario goes on from there.
std::string owner_call(const sipp_caller& call, const std::string& pin = "4711")
{
    std::string steps = call.start() + sipp_recv(180, true) + sipp_recv(183, true) + sipp_recv(200) +
                        call.request("ACK", 2, true) + log_call_id() + wait_for_word();
    int cseq = 3;
    for (char typed : pin) steps += key_of(call, typed, cseq++);
    return steps;
}

TEST_F(mailbox_owner, nine_marks_the_message_heard_for_a_sipp_subscriber_and_baresip)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("baresip");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    peer_process* watcher = summary_watcher("41", "secret41-Zw", 5076);
    ASSERT_NE(watcher, nullptr);
    ASSERT_TRUE(last_summary_has("41", "Messages-Waiting: no")) << report();
    ASSERT_TRUE(deposit()) << report();
    EXPECT_TRUE(last_summary_has("41", "Voice-Message: 1/0 (0/0)")) << report();

    // baresip registers as 41 now (a phone of 41's would have taken the
    // message call) and its mwi module subscribes to the summary.
    baresip_setup setup;
    setup.sip_port = "5091";
    setup.needed_module = "mwi.so";
    setup.config_lines = "module account.so\nmodule menu.so\nmodule mwi.so\n";
    setup.accounts = "<sip:41@pbx.example.test>;auth_pass=secret41-Zw;outbound=\"sip:127.0.0.1:5060;transport=udp\"\n";
    setup.options = {"-s", "-t", "120"};
    peers.push_back(std::make_unique<peer_process>());
    peer_process& phone = *peers.back();
    const std::filesystem::path phone_output = path("baresip_out.log");
    ASSERT_TRUE(start_baresip(phone, ns->name, path("baresip"), setup, phone_output));
    // What the mwi module handed on: the menu prints "MWI for" and the
    // NOTIFY's body (the SIP trace around it shows every NOTIFY, handled or
    // not).
    const auto phone_says_now = [&](const std::string& line) {
        const std::string output = read_text(phone_output);
        for (size_t at = output.find("----- MWI for"); at != std::string::npos;
             at = output.find("----- MWI for", at + 1))
            if (output.substr(at, 200).find(line) != std::string::npos) return true;
        return false;
    };
    const auto phone_says = [&](const std::string& line) {
        return wait_until([&] { return phone_says_now(line); }, seconds(15), milliseconds(100));
    };
    // baresip 1.0.0's mwi module at times starts a new subscription before
    // the last one was answered, thousands a second, and never hears a
    // NOTIFY: the phone's part of the test cannot be judged then, and the
    // phone goes before its flood holds up the server.
    const auto subscriptions = [&] { return count_of(read_text(phone_output), "mwi: subscribing"); };
    ASSERT_TRUE(wait_until([&] { return subscriptions() > 50 || phone_says_now("Voice-Message: 1/0 (0/0)"); },
                           seconds(15), milliseconds(100)))
        << read_text(phone_output) << report();
    const bool phone_flooded = subscriptions() > 50;
    if (phone_flooded) {
        phone.stop(SIGKILL);
    } else {
        EXPECT_TRUE(phone_says("Voice-Message: 1/0 (0/0)")) << read_text(phone_output) << report();
    }

    // After the PIN the counts play and then the message; "9" marks it heard.
    const sipp_caller call{"41", "841", sipp_pcmu_offer()};
    peer_process* owner = caller("owner", "41", "secret41-Zw", "841", 5074, 6100,
                                 owner_call(call) + wait_for_word() + key_of(call, '9', 7) + wait_for_word() +
                                     call.request("BYE", 8, true) + sipp_recv(200));
    ASSERT_NE(owner, nullptr);
    ASSERT_TRUE(mailbox_reaches("ask_pin")) << report();
    ASSERT_TRUE(tell("owner", "127.0.0.1", 5074));
    ASSERT_TRUE(mailbox_reaches("read_short")) << report();
    ASSERT_TRUE(tell("owner", "127.0.0.1", 5074));
    EXPECT_TRUE(last_summary_has("41", "Voice-Message: 0/1 (0/0)")) << report();
    if (!phone_flooded) {
        EXPECT_TRUE(phone_says("Voice-Message: 0/1 (0/0)")) << read_text(phone_output) << report();
    }
    ASSERT_TRUE(tell("owner", "127.0.0.1", 5074));
    EXPECT_EQ(exit_code(owner), 0) << report();
    const std::vector<std::string> stored = rows("messages");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(column_of(stored[0], "new"), "false") << stored[0];
    if (phone_flooded) GTEST_SKIP() << "baresip's mwi module resubscribed without waiting for answers";
}

// Heard to its end and past the end-of-message menu, a message counts as
// heard: the summary says so without a key.
TEST_F(mailbox_owner, a_message_heard_to_its_end_turns_the_summary_to_heard)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start()) << read_text(pbx.log);
    peer_process* watcher = summary_watcher("41", "secret41-Zw", 5076);
    ASSERT_NE(watcher, nullptr);
    ASSERT_TRUE(deposit()) << report();
    ASSERT_TRUE(last_summary_has("41", "Voice-Message: 1/0 (0/0)")) << report();

    const sipp_caller call{"41", "841", sipp_pcmu_offer()};
    peer_process* owner = caller("owner", "41", "secret41-Zw", "841", 5074, 6100,
                                 owner_call(call) + wait_for_word() + call.request("BYE", 7, true) + sipp_recv(200));
    ASSERT_NE(owner, nullptr);
    ASSERT_TRUE(mailbox_reaches("ask_pin")) << report();
    ASSERT_TRUE(tell("owner", "127.0.0.1", 5074));
    // The message, its end-of-message menu, then the menu: nothing is left.
    ASSERT_TRUE(mailbox_reaches("menu")) << report();
    EXPECT_TRUE(last_summary_has("41", "Voice-Message: 0/1 (0/0)")) << report();
    ASSERT_TRUE(tell("owner", "127.0.0.1", 5074));
    EXPECT_EQ(exit_code(owner), 0) << report();
}

// The gateway's end of the placed call: it answers, then presses keys when
// told, each group after a word of the test.
std::string cell_gateway_steps(const std::vector<std::string>& key_groups)
{
    std::string steps = "  <recv request=\"INVITE\"/>\n" + log_call_id() +
                        sipp_answer_in_dialog("180 Ringing", "cell", "") +
                        sipp_answer_in_dialog("200 OK", "cell", sipp_pcmu_offer()) +
                        R"(  <recv request="ACK">
    <action>
      <ereg regexp=".*" search_in="hdr" header="From:" assign_to="remote"/>
      <ereg regexp=".*" search_in="hdr" header="To:" assign_to="local"/>
    </action>
  </recv>
  <Reference variables="remote,local"/>
)";
    int cseq = 1;
    for (const std::string& group : key_groups) {
        steps += wait_for_word();
        for (char typed : group) {
            steps += R"(
  <send retrans="500">
    <![CDATA[
INFO sip:pbx@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From:[$local]
To:[$remote]
Call-ID: [call_id]
CSeq: )" + std::to_string(cseq++) +
                     R"( INFO
Contact: <sip:cell@[local_ip]:[local_port]>
Max-Forwards: 70
Content-Type: application/dtmf-relay
Content-Length: [len]

Signal=)" + std::string(1, typed) +
                     R"(
Duration=160

    ]]>
  </send>
)" + sipp_recv(200);
        }
    }
    steps += wait_for_word() + R"(
  <send retrans="500">
    <![CDATA[
BYE sip:pbx@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From:[$local]
To:[$remote]
Call-ID: [call_id]
CSeq: )" + std::to_string(cseq) +
             R"( BYE
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
)" + sipp_recv(200);
    return steps;
}

TEST_F(mailbox_owner, a_new_message_calls_the_cell_phone_into_the_owners_menu)
{
    for (const char* peer : {"sipp", "dumpcap", "tshark"}) REQUIRE_PEER(peer);
    // 41's cell phone is reached through the trunk to the gateway, which
    // 41's dial plan takes every number to.
    ASSERT_TRUE(start([](const std::filesystem::path& dir) {
        write_table_rows(dir, "trunks",
                         {"<row><name>Gateway</name><domain>1</domain><reg_registrar>127.0.0.2:5080</reg_registrar>"
                          "<glob>nanpa</glob><hru>{request-uri}</hru><hf>{from}</hf><ht>{to}</ht></row>"});
        write_table_rows(dir, "dial_plan", {"<row><name>Carrier</name><domain>1</domain></row>"});
        write_table_rows(dir, "dial_plan_entry",
                         {"<row><id>1</id><preference>10</preference><trunk>1</trunk><pattern>*</pattern></row>"});
        add_row_columns(dir / "users/2.xml", "<dial_plan>1</dial_plan>");
        add_row_columns(dir / "extensions/2.xml", "<cell_mwi>true</cell_mwi><cell_dis>+19785550199</cell_dis>");
    })) << read_text(pbx.log);
    constexpr int gateway_media = 6400;
    peer_process* heard_by_gateway = capture("gateway", gateway_media);
    ASSERT_NE(heard_by_gateway, nullptr) << report();
    peer_process* gateway =
        sipp("gateway", cell_gateway_steps({"1", "4711", "*"}), "127.0.0.2", 5080, gateway_media, {});
    ASSERT_NE(gateway, nullptr);

    ASSERT_TRUE(deposit()) << report();
    // The placed call names the mailbox; "1" takes the gateway into it.
    ASSERT_TRUE(hears("gateway", gateway_media, "mb_your_mailbox")) << report();
    ASSERT_TRUE(tell("gateway", "127.0.0.2", 5080));
    ASSERT_TRUE(hears("gateway", gateway_media, "ex_enter_access_code")) << report();
    EXPECT_EQ(mailbox_state(), "ask_pin");
    // The PIN opens the owner's menu: the counts, then on "*" the menu.
    ASSERT_TRUE(tell("gateway", "127.0.0.2", 5080));
    ASSERT_TRUE(hears("gateway", gateway_media, "mb_you_have")) << report();
    ASSERT_TRUE(tell("gateway", "127.0.0.2", 5080));
    ASSERT_TRUE(hears("gateway", gateway_media, "mb_main_menu")) << report();
    ASSERT_TRUE(tell("gateway", "127.0.0.2", 5080));
    EXPECT_EQ(exit_code(gateway), 0) << report();
    heard_by_gateway->stop(SIGINT);
    // In that order (the menu repeats itself while it waits for a key).
    std::vector<std::string> order;
    for (const std::string& name : heard("gateway", gateway_media))
        if (order.empty() || order.back() != name) order.push_back(name);
    EXPECT_EQ(order, (std::vector<std::string>{"mb_your_mailbox", "ex_enter_access_code", "mb_you_have",
                                               "mb_main_menu"}))
        << report();
}


// Menu "4" records a greeting (a 440 Hz tone), "#" ends it and "2" takes
// it into use: the next caller hears it before the beep.
TEST_F(mailbox_owner, a_greeting_recorded_in_the_menu_greets_the_next_caller)
{
    for (const char* peer : {"sipp", "sox", "dumpcap", "tshark"}) REQUIRE_PEER(peer);
    ASSERT_TRUE(start()) << read_text(pbx.log);
    const std::filesystem::path tone = path("tone440.pcap");
    ASSERT_TRUE(write_tone_capture(tone, 440.0, 3000));
    const sipp_caller call{"41", "841", sipp_pcmu_offer()};
    peer_process* owner =
        caller("owner", "41", "secret41-Zw", "841", 5074, 6100,
               owner_call(call) + wait_for_word() + key_of(call, '4', 7) + wait_for_word() +
                   sipp_play_audio(tone.string()) + pause(3000) + key_of(call, '#', 8) + wait_for_word() +
                   key_of(call, '2', 9) + wait_for_word() + call.request("BYE", 10, true) + sipp_recv(200));
    ASSERT_NE(owner, nullptr);
    ASSERT_TRUE(mailbox_reaches("ask_pin")) << report();
    ASSERT_TRUE(tell("owner", "127.0.0.1", 5074));
    // No message waits: the PIN leads to the menu.
    ASSERT_TRUE(mailbox_reaches("menu")) << report();
    ASSERT_TRUE(tell("owner", "127.0.0.1", 5074));
    ASSERT_TRUE(mailbox_reaches("greet_rec")) << report();
    ASSERT_TRUE(tell("owner", "127.0.0.1", 5074));
    ASSERT_TRUE(mailbox_reaches("greet_postrec")) << report();
    ASSERT_TRUE(tell("owner", "127.0.0.1", 5074));
    ASSERT_TRUE(mailbox_reaches("menu")) << report();
    ASSERT_TRUE(tell("owner", "127.0.0.1", 5074));
    EXPECT_EQ(exit_code(owner), 0) << report();
    const std::string extension = read_text(pbx.dir / "extensions" / "2.xml");
    const std::string greeting = column_of(extension, "personal");
    ASSERT_FALSE(greeting.empty()) << extension;
    const sox_spectrum recorded(pbx.dir / greeting);
    EXPECT_NEAR(recorded.dominant(), 440.0, 5.0) << greeting;
    EXPECT_GT(recorded.share_near(440.0), 0.5) << greeting;

    // 40 calls and hears the greeting until the recording starts.
    peer_process* heard_by_caller = capture("caller", 6000);
    ASSERT_NE(heard_by_caller, nullptr);
    const sipp_caller next{"40", "41", sipp_pcmu_offer()};
    peer_process* caller40 = caller("depositor", "40", "secret40-Xq", "41", 5072, 6000,
                                    next.start() + sipp_recv(180, true) + sipp_recv(183, true) + sipp_recv(200) +
                                        next.request("ACK", 2, true) + log_call_id() +
                                        wait_for_word() + next.request("BYE", 3, true) + sipp_recv(200));
    ASSERT_NE(caller40, nullptr);
    ASSERT_TRUE(mailbox_reaches("record")) << report();
    ASSERT_TRUE(tell("depositor", "127.0.0.1", 5072));
    EXPECT_EQ(exit_code(caller40), 0) << report();
    heard_by_caller->stop(SIGINT);
    const std::filesystem::path received = path("caller_heard.wav");
    ASSERT_TRUE(prompt_finder::write_wav(received, prompt_finder::rtp_audio(path("caller.pcap"), 6000)));
    const sox_spectrum greeted(received);
    EXPECT_NEAR(greeted.dominant(), 440.0, 5.0);
    EXPECT_GT(greeted.share_near(440.0), 0.5);
}

// "6", "1", "41#" moves 40's message into 41's mailbox: 40's summary loses
// it and 41's gains it.
TEST_F(mailbox_owner, six_one_moves_the_message_and_both_summaries_follow)
{
    REQUIRE_PEER("sipp");
    ASSERT_TRUE(start([](const std::filesystem::path& dir) {
        add_row_columns(dir / "extensions" / "1.xml", "<mb_pin>2580</mb_pin>");
    })) << read_text(pbx.log);
    ASSERT_NE(summary_watcher("40", "secret40-Xq", 5076), nullptr);
    ASSERT_NE(summary_watcher("41", "secret41-Zw", 5078), nullptr);
    ASSERT_TRUE(deposit("41", "secret41-Zw", "40")) << report();
    ASSERT_TRUE(last_summary_has("40", "Voice-Message: 1/0 (0/0)")) << report();
    ASSERT_TRUE(last_summary_has("41", "Messages-Waiting: no")) << report();
    const size_t notifies_to_41 = summaries("41").size();

    const sipp_caller call{"40", "840", sipp_pcmu_offer()};
    std::string steps = owner_call(call, "2580") + wait_for_word() + key_of(call, '6', 7) + wait_for_word();
    int cseq = 8;
    for (char typed : std::string("141#")) steps += key_of(call, typed, cseq++);
    steps += wait_for_word() + call.request("BYE", cseq, true) + sipp_recv(200);
    peer_process* owner = caller("owner", "40", "secret40-Xq", "840", 5074, 6100, steps);
    ASSERT_NE(owner, nullptr);
    ASSERT_TRUE(mailbox_reaches("ask_pin")) << report();
    ASSERT_TRUE(tell("owner", "127.0.0.1", 5074));
    ASSERT_TRUE(mailbox_reaches("read_short")) << report();
    ASSERT_TRUE(tell("owner", "127.0.0.1", 5074));
    ASSERT_TRUE(mailbox_reaches("move_mb2")) << report();
    ASSERT_TRUE(tell("owner", "127.0.0.1", 5074));
    EXPECT_TRUE(last_summary_has("40", "Voice-Message: 0/0 (0/0)")) << report();
    EXPECT_TRUE(last_summary_has("41", "Voice-Message: 1/0 (0/0)")) << report();
    EXPECT_GT(summaries("41").size(), notifies_to_41);
    ASSERT_TRUE(tell("owner", "127.0.0.1", 5074));
    EXPECT_EQ(exit_code(owner), 0) << report();
    const std::vector<std::string> stored = rows("messages");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(column_of(stored[0], "user"), "2") << stored[0];
    EXPECT_EQ(column_of(stored[0], "new"), "true") << stored[0];
}


// In the forwarding menu "3" records a spoken comment (a 1000 Hz tone) and
// "2", "41#" copies the message to 41 at once: 41's copy holds the comment,
// which the engine joins to the message only once it has written it.
TEST_F(mailbox_owner, a_copy_made_right_after_a_comment_holds_the_comment)
{
    for (const char* peer : {"sipp", "sox"}) REQUIRE_PEER(peer);
    ASSERT_TRUE(start([](const std::filesystem::path& dir) {
        add_row_columns(dir / "extensions" / "1.xml", "<mb_pin>2580</mb_pin>");
    })) << read_text(pbx.log);
    ASSERT_TRUE(deposit("41", "secret41-Zw", "40")) << report();
    const std::filesystem::path tone = path("tone1000.pcap");
    ASSERT_TRUE(write_tone_capture(tone, 1000.0, 3000));

    const sipp_caller call{"40", "840", sipp_pcmu_offer()};
    std::string steps = owner_call(call, "2580") + wait_for_word() + key_of(call, '6', 7) + wait_for_word() +
                        key_of(call, '3', 8) + wait_for_word() + sipp_play_audio(tone.string()) + pause(3000) +
                        key_of(call, '#', 9) + wait_for_word();
    int cseq = 10;
    for (char typed : std::string("241#")) steps += key_of(call, typed, cseq++);
    steps += wait_for_word() + call.request("BYE", cseq, true) + sipp_recv(200);
    peer_process* owner = caller("owner", "40", "secret40-Xq", "840", 5074, 6100, steps);
    ASSERT_NE(owner, nullptr);
    for (const char* state : {"ask_pin", "read_short", "move_mb2", "move_rec2"}) {
        ASSERT_TRUE(mailbox_reaches(state)) << state << "\n" << report();
        ASSERT_TRUE(tell("owner", "127.0.0.1", 5074));
    }
    // Back in the forwarding menu the copy is asked for straight away.
    ASSERT_TRUE(mailbox_reaches("move_mb2")) << report();
    ASSERT_TRUE(tell("owner", "127.0.0.1", 5074));
    const auto copy_of_41 = [&] {
        for (const std::string& row : rows("messages"))
            if (column_of(row, "user") == "2") return row;
        return std::string();
    };
    ASSERT_TRUE(wait_until([&] { return !copy_of_41().empty(); }, seconds(15), milliseconds(100))) << report();
    ASSERT_TRUE(tell("owner", "127.0.0.1", 5074));
    EXPECT_EQ(exit_code(owner), 0) << report();
    const std::filesystem::path copy = pbx.dir / column_of(copy_of_41(), "filename");
    const sox_spectrum heard(copy);
    ASSERT_FALSE(heard.empty()) << copy;
    EXPECT_NEAR(heard.dominant(), 1000.0, 5.0) << copy;
    EXPECT_GT(heard.share_near(1000.0), 0.5) << copy;
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
