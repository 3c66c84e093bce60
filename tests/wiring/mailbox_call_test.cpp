// Mailbox calls through the started vantrel: 40 calls 41, which has no
// phone, so the call goes to 41's mailbox. A caller who skips the greeting
// with "#" and sends a 440 Hz tone for five seconds after the beep leaves a
// voice message of that length whose recording is the tone, and the owner's
// message-summary subscription hears of one new message; a caller who
// hangs up within a second of the beep leaves no message row; a caller who
// tries the owner's PIN and guesses wrong three times (the domain forgives
// two) is hung up with a BYE; a mailbox that holds one message at most
// mails and texts its owner when the next caller finds it full; a message
// left plays in the browser as audio.wav for its owner only (Python's wave
// module reads what curl fetched); a caller who never hangs up is hung up
// 300 s after the mailbox took his call, his message kept. Keys travel
// as SIP INFO. The recording's tone is judged from the spectrum sox
// measures, once the engine has reported the file written.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/prompt_finder.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_notifies.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/sox_spectrum.h"
#include "tests/support/started_pbx.h"
#include "tests/support/tls_peers.h"
#include "tests/support/tone_capture.h"
#include "tests/support/source_tree.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

// The recording decoded by sox into 8 kHz 16-bit samples.
std::vector<int16_t> decoded(const std::filesystem::path& file)
{
    const std::filesystem::path raw = file.string() + ".raw";
    const std::string command = "sox " + file.string() + " -t raw -e signed -b 16 -c 1 -r 8000 " + raw.string() +
                                " >/dev/null 2>&1";
    std::vector<int16_t> samples;
    if (std::system(command.c_str()) != 0) return samples;
    std::ifstream stream(raw, std::ios::binary);
    int16_t sample = 0;
    while (stream.read(reinterpret_cast<char*>(&sample), sizeof sample)) samples.push_back(sample);
    return samples;
}

std::string column_of(const std::string& row, const std::string& name)
{
    const std::string open = "<" + name + ">";
    const size_t at = row.find(open);
    if (at == std::string::npos) return std::string();
    const size_t from = at + open.size();
    return row.substr(from, row.find("</" + name + ">", from) - from);
}

class mailbox_calls : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ns = new network_namespace("mailbox");
        scripts = tests_source() / "support";
    }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override { REQUIRE_NAMESPACE(*ns); }
    void TearDown() override
    {
        for (peer_process* peer : {&watcher, &mail_sink, &web_sink}) peer->stop(SIGKILL);
        pbx.server.stop();
    }

    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        const std::filesystem::path file = pbx.folder.folder / (name + ".xml");
        write_text(file, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name + "\">\n" +
                             steps + "</scenario>\n");
        return file.string();
    }
    // 40's call to 41, answered by the mailbox, up to the ACK (the answer
    // shows whom the caller reached: no caller-ID update repeats it).
    std::string answered() const
    {
        return caller.start() + sipp_recv(180, true) + sipp_recv(183, true) + sipp_recv(200) +
               caller.request("ACK", 2, true);
    }
    std::string key(char typed, int cseq) const
    {
        return caller.request("INFO", cseq, true, 0, "application/dtmf-relay",
                              std::string("Signal=") + typed + "\r\nDuration=160\r\n") +
               sipp_recv(200);
    }
    // Runs 40's scenario; true when sipp ended it without error.
    bool run_caller(const std::string& steps)
    {
        const std::string command = "timeout 60 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " +
                                    write_scenario("caller", steps) +
                                    " -t u1 -i 127.0.0.1 -p 5072 -mi 127.0.0.1 -mp 6000 -au 40 -ap secret40-Xq "
                                    "-auth_uri 41@pbx.example.test -m 1 -nostdin -timeout 50s -timeout_error "
                                    "-trace_err -error_file " +
                                    (pbx.folder.folder / "caller_errors.txt").string() + " >" +
                                    (pbx.folder.folder / "caller_out.txt").string() + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // 40's call that skips the greeting with "#", then waits for the test's
    // word (an OPTIONS within its call) before the rest of its steps.
    bool start_caller_until_told(const std::string& rest)
    {
        const std::string steps = answered() + key('#', 3) +
                                  "  <nop>\n    <action>\n      <log message=\"CALLID=[call_id] \"/>\n"
                                  "    </action>\n  </nop>\n  <recv request=\"OPTIONS\" timeout=\"20000\"/>\n" +
                                  rest;
        return caller_process.start(
            {"ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf", write_scenario("caller", steps), "-t",
             "u1", "-i", "127.0.0.1", "-p", "5072", "-mi", "127.0.0.1", "-mp", "6000", "-au", "40", "-ap",
             "secret40-Xq", "-auth_uri", "41@pbx.example.test", "-m", "1", "-nostdin", "-timeout", "50s",
             "-timeout_error", "-trace_err", "-error_file", (pbx.folder.folder / "caller_errors.txt").string(),
             "-trace_logs", "-log_file", caller_log().string()},
            (pbx.folder.folder / "caller_out.txt").string(), (pbx.folder.folder / "caller_err.txt").string());
    }
    std::filesystem::path caller_log() const { return pbx.folder.folder / "caller_log.txt"; }
    // Once the recording has started (its message row is there), the caller
    // is told to go on.
    bool tell_caller_when_recording()
    {
        if (!wait_until(
                [&] {
                    const std::vector<std::string> rows = message_rows();
                    return rows.size() == 1 && column_of(rows[0], "type") == "com";
                },
                seconds(15), milliseconds(20)))
            return false;
        if (!wait_until([&] { return read_text(caller_log()).find("CALLID=") != std::string::npos; }, seconds(5),
                        milliseconds(20)))
            return false;
        const std::string logged = read_text(caller_log());
        const size_t id_at = logged.find("CALLID=") + 7;
        const std::string call_id = logged.substr(id_at, logged.find(' ', id_at) - id_at);
        const std::string options = "OPTIONS sip:40@127.0.0.1:5072 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5099;"
                                    "branch=z9hG4bKgoon\r\nFrom: <sip:test@127.0.0.1>;tag=now\r\n"
                                    "To: <sip:40@127.0.0.1>\r\nCall-ID: " + call_id +
                                    "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        if (!ns->enter()) return false;
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(5072);
        const bool sent = sendto(fd, options.data(), options.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                                 sizeof to) == ssize_t(options.size());
        close(fd);
        ns->leave();
        return sent;
    }
    bool caller_done() { return wait_until([&] { return !caller_process.running(); }, seconds(30), milliseconds(50)); }
    // 41 subscribed to its own message summary; the bodies of the NOTIFYs
    // it received, in order.
    bool start_watcher()
    {
        return watcher.start(
            {"ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf",
             write_scenario("watcher", sipp_watcher_steps("41", "41", "message-summary",
                                                          "application/simple-message-summary")),
             "-t", "u1", "-i", "127.0.0.1", "-p", "5076", "-mp", "6300", "-m", "1", "-au", "41", "-ap",
             "secret41-Zw", "-auth_uri", "41@pbx.example.test", "-nostdin", "-aa", "-trace_msg", "-message_file",
             (pbx.folder.folder / "watcher_messages.txt").string(), "-trace_err", "-error_file",
             (pbx.folder.folder / "watcher_errors.txt").string()},
            (pbx.folder.folder / "watcher_out.txt").string(), (pbx.folder.folder / "watcher_err.txt").string());
    }
    std::vector<std::string> summaries() const
    {
        std::vector<std::string> bodies;
        for (const sipp_notify& each : notifies_in(read_text(pbx.folder.folder / "watcher_messages.txt")))
            bodies.push_back(each.body);
        return bodies;
    }
    // The row files of the table "messages".
    std::vector<std::string> message_rows() const
    {
        std::vector<std::string> rows;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(pbx.dir / "messages", error))
            if (entry.path().extension() == ".xml") rows.push_back(read_text(entry.path()));
        return rows;
    }
    // A short beep: the greeting's own files are missing, so it plays until
    // the caller skips it with "#", and the beep's end starts the recording.
    void prepare_beep()
    {
        pbx.prepare = [](const std::filesystem::path& dir) {
            prompt_finder::tone_prompt_set prompts;
            prompts.add(dir / "audio_moh", "mb_beep", 100);
        };
    }
    std::string report()
    {
        std::string text;
        for (const char* name : {"caller_out.txt", "caller_errors.txt"}) {
            const std::filesystem::path file = pbx.folder.folder / name;
            if (std::filesystem::exists(file)) text += std::string("--- ") + name + "\n" + read_text(file);
        }
        return text + "--- log\n" + read_text(pbx.log);
    }

    static network_namespace* ns;
    // The sinks' scripts, found from where the suite starts.
    static std::filesystem::path scripts;
    started_pbx pbx;
    sipp_caller caller{"40", "41", sipp_pcmu_offer()};
    peer_process caller_process;
    peer_process watcher;
    peer_process mail_sink;
    peer_process web_sink;
};

network_namespace* mailbox_calls::ns = nullptr;
std::filesystem::path mailbox_calls::scripts;

TEST_F(mailbox_calls, a_caller_leaves_a_five_second_tone_after_the_beep)
{
    for (const char* peer : {"sipp", "sox"}) REQUIRE_PEER(peer);
    prepare_beep();
    ASSERT_TRUE(pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass><log_event_app>9</log_event_app><log_event_media>9</log_event_media>"))
        << read_text(pbx.log);
    ASSERT_TRUE(start_watcher());
    ASSERT_TRUE(wait_until([&] { return summaries().size() == 1; }, seconds(15), milliseconds(100))) << report();
    const std::filesystem::path capture = pbx.folder.folder / "tone440.pcap";
    ASSERT_TRUE(write_tone_capture(capture, 440.0, 5000));
    // The tone starts with the recording and lasts five seconds.
    ASSERT_TRUE(start_caller_until_told(sipp_play_audio(capture.string()) + "  <pause milliseconds=\"5000\"/>\n" +
                                        caller.request("BYE", 4, true) + sipp_recv(200)));
    ASSERT_TRUE(tell_caller_when_recording()) << report();
    ASSERT_TRUE(caller_done()) << report();
    ASSERT_TRUE(wait_until(
        [&] {
            const std::vector<std::string> rows = message_rows();
            return rows.size() == 1 && column_of(rows[0], "type") == "vmail";
        },
        seconds(10), milliseconds(100)))
        << report();
    const std::string row = message_rows()[0];
    // The owner's message summary now counts one new message.
    EXPECT_TRUE(wait_until(
        [&] {
            const std::vector<std::string> bodies = summaries();
            return !bodies.empty() && bodies.back().find("Voice-Message: 1/0 (0/0)") != std::string::npos;
        },
        seconds(10), milliseconds(100)))
        << read_text(pbx.folder.folder / "watcher_messages.txt") << report();
    const int duration = std::stoi(column_of(row, "duration"));
    EXPECT_GE(duration, 4) << row;
    EXPECT_LE(duration, 6) << row;
    const std::filesystem::path recording = pbx.dir / column_of(row, "filename");
    // The engine writes a recording in batches and reports it written once
    // the last is on disk; the stored row says so, and only then is the file
    // whole.
    ASSERT_TRUE(wait_until([&] { return column_of(message_rows()[0], "avail") == "true"; }, seconds(10),
                           milliseconds(100)))
        << message_rows()[0];
    // By now the message is complete, the call over and the file written:
    // the owner heard of the one change once, after the first summary.
    EXPECT_EQ(summaries().size(), 2u) << read_text(pbx.folder.folder / "watcher_messages.txt");
    EXPECT_GE(decoded(recording).size(), 4u * 8000) << recording << "\n" << report();
    const sox_spectrum spectrum(recording);
    ASSERT_FALSE(spectrum.empty()) << recording;
    EXPECT_NEAR(spectrum.dominant(), 440.0, 5.0);
    EXPECT_GT(spectrum.share_near(440.0), 0.5);
    for (double other : {300.0, 880.0, 1000.0}) EXPECT_LT(spectrum.share_near(other), 0.05) << other << " Hz";
}

TEST_F(mailbox_calls, a_left_message_plays_in_the_browser_for_its_owner_only)
{
    for (const char* peer : {"sipp", "curl", "python3"}) REQUIRE_PEER(peer);
    pbx.prepare = [](const std::filesystem::path& dir) {
        prompt_finder::tone_prompt_set prompts;
        prompts.add(dir / "audio_moh", "mb_beep", 100);
        // The login pages.
        std::filesystem::copy_file(VANTREL_TEMPLATE_FIXTURES, dir / "vantrel.dat");
        add_row_columns(dir / "extensions" / "1.xml", "<web_pass>web40-pw</web_pass>");
        add_row_columns(dir / "extensions" / "2.xml", "<web_pass>web41-pw</web_pass>");
        write_table_rows(dir, "admins", {"<row><name>dadm</name><domain>1</domain><password>dom-pw</password></row>"});
    };
    ASSERT_TRUE(pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass><ip_http_port>8080</ip_http_port>"
                               "<ip_https_port>0</ip_https_port>"))
        << read_text(pbx.log);
    const std::filesystem::path capture = pbx.folder.folder / "tone440.pcap";
    ASSERT_TRUE(write_tone_capture(capture, 440.0, 2000));
    ASSERT_TRUE(start_caller_until_told(sipp_play_audio(capture.string()) + "  <pause milliseconds=\"2000\"/>\n" +
                                        caller.request("BYE", 4, true) + sipp_recv(200)));
    ASSERT_TRUE(tell_caller_when_recording()) << report();
    ASSERT_TRUE(caller_done()) << report();
    std::string message_id;
    ASSERT_TRUE(wait_until(
        [&] {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(pbx.dir / "messages", error)) {
                if (entry.path().extension() != ".xml") continue;
                const std::string row = read_text(entry.path());
                if (column_of(row, "type") == "vmail" && column_of(row, "avail") == "true") {
                    message_id = entry.path().stem().string();
                    return true;
                }
            }
            return false;
        },
        seconds(10), milliseconds(100)))
        << report();

    const std::string web = "-H 'Host: pbx.example.test' http://127.0.0.1:8080";
    const auto jar = [&](const std::string& name) { return (pbx.folder.folder / (name + ".jar")).string(); };
    const auto curl = [&](const std::string& cookies, const std::string& arguments) {
        return ns->run("curl -s --max-time 20 -b " + cookies + " -c " + cookies + " -w '%{http_code}' " + arguments);
    };
    for (const auto& [name, password] : {std::pair<std::string, std::string>{"41", "web41-pw"},
                                         {"40", "web40-pw"},
                                         {"dadm", "dom-pw"}}) {
        curl(jar(name), "-o /dev/null " + web + "/welcome.htm");
        ASSERT_EQ(curl(jar(name), "-o /dev/null --data 'login_account=" + name + "&login_password=" + password +
                                      "' " + web + "/login.htm"),
                  "302")
            << name;
    }
    const std::string url = web + "/'audio.wav?type=voicemail&id=" + message_id + "'";
    // What python's wave module makes of the fetched file: channels, sample
    // width, rate and seconds, or the error it raised.
    const auto fetched = [&](const std::string& who) {
        const std::string file = (pbx.folder.folder / (who + ".wav")).string();
        curl(jar(who), "-o " + file + " " + url);
        return ns->run("python3 -c 'import sys,wave\ntry:\n w=wave.open(sys.argv[1])\n"
                       " print(w.getnchannels(), w.getsampwidth(), w.getframerate(), "
                       "round(w.getnframes()/w.getframerate()))\nexcept Exception as e:\n print(type(e).__name__)' " +
                       file);
    };
    const std::string owner = fetched("41");
    EXPECT_TRUE(owner == "1 2 8000 2\n" || owner == "1 2 8000 3\n") << owner << report();
    // Another extension of the domain and the domain's administrator do not
    // get the owner's message.
    for (const char* other : {"40", "dadm"}) {
        const std::string refused = fetched(other);
        // wave's own error: what came is no RIFF file.
        EXPECT_EQ(refused, "Error\n") << other;
    }
}

TEST_F(mailbox_calls, a_caller_who_hangs_up_at_once_leaves_no_message)
{
    REQUIRE_PEER("sipp");
    prepare_beep();
    ASSERT_TRUE(pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass><log_event_app>9</log_event_app>"))
        << read_text(pbx.log);
    // The caller hangs up as soon as the recording has started.
    ASSERT_TRUE(start_caller_until_told(caller.request("BYE", 4, true) + sipp_recv(200)));
    ASSERT_TRUE(tell_caller_when_recording()) << report();
    ASSERT_TRUE(caller_done()) << report();
    // The mailbox has finished with the call when the call object hangs up.
    ASSERT_TRUE(wait_until([&] { return read_text(pbx.log).find(": Hangup") != std::string::npos; }, seconds(10),
                           milliseconds(100)))
        << report();
    EXPECT_TRUE(message_rows().empty()) << report();
    EXPECT_EQ(count_of(read_text(pbx.log), "too short, discarding it"), 1) << report();
}

// The caller sends a tone after the beep and then stays on the line. The
// domain allows messages of 400 s: the control half's clocks are moved on
// (the server runs with them ahead by what the test writes) past 300 s, when
// the caller is still recorded; past 400 s, when the recording stops and
// the message is stored, about 400 s long by the moved clock; and 30 s
// further, when the menu after the recording has waited and the caller gets
// a BYE. The engine wrote the recording (whatever of the tone reached it).
TEST_F(mailbox_calls, a_caller_who_never_hangs_up_is_recorded_as_long_as_the_domain_allows)
{
    REQUIRE_PEER("sipp");
    pbx.prepare = [](const std::filesystem::path& dir) {
        prompt_finder::tone_prompt_set prompts;
        prompts.add(dir / "audio_moh", "mb_beep", 100);
        add_row_columns(dir / "domains" / "1.xml", "<max_mb_duration>400</max_mb_duration>");
    };
    const std::filesystem::path ahead = pbx.folder.folder / "control_ahead.txt";
    pbx.binary = VANTREL_CALL_STAND_IN;
    pbx.environment = {"VANTREL_CONTROL_AHEAD=" + ahead.string()};
    ASSERT_TRUE(pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass><log_event_app>9</log_event_app>"))
        << read_text(pbx.log);
    const std::filesystem::path capture = pbx.folder.folder / "tone440.pcap";
    ASSERT_TRUE(write_tone_capture(capture, 440.0, 2000));
    ASSERT_TRUE(start_caller_until_told(sipp_play_audio(capture.string()) +
                                        "  <recv request=\"BYE\" timeout=\"30000\"/>\n" + sipp_answer_last()));
    ASSERT_TRUE(tell_caller_when_recording()) << report();
    const auto stored = [&] {
        const std::vector<std::string> rows = message_rows();
        return rows.size() == 1 && column_of(rows[0], "type") == "vmail";
    };
    // Past the 300 s a timer of the call's entry would have ended it at.
    write_text(ahead, "350");
    EXPECT_FALSE(wait_until([&] { return !caller_process.running() || stored(); }, seconds(3), milliseconds(100)))
        << report();
    write_text(ahead, "401");
    ASSERT_TRUE(wait_until(stored, seconds(10), milliseconds(100))) << report();
    EXPECT_TRUE(caller_process.running()) << report();
    write_text(ahead, "432");
    ASSERT_TRUE(caller_done()) << report();
    EXPECT_TRUE(wait_until([&] { return pbx.table_rows("cobjs").empty(); }, seconds(10), milliseconds(100)))
        << report();
    ASSERT_TRUE(wait_until(
        [&] {
            const std::vector<std::string> rows = message_rows();
            return rows.size() == 1 && column_of(rows[0], "type") == "vmail" && column_of(rows[0], "avail") == "true";
        },
        seconds(10), milliseconds(100)))
        << report();
    const std::string row = message_rows()[0];
    // Recorded from the beep's end until the stop, on the moved clock.
    const int duration = std::stoi(column_of(row, "duration"));
    EXPECT_GE(duration, 390) << row;
    EXPECT_LE(duration, 410) << row;
    EXPECT_EQ(read_text(pbx.dir / column_of(row, "filename")).substr(0, 4), "RIFF") << row;
}

TEST_F(mailbox_calls, three_wrong_pins_end_the_call_with_bye)
{
    REQUIRE_PEER("sipp");
    pbx.prepare = [](const std::filesystem::path& dir) {
        add_row_columns(dir / "extensions" / "2.xml", "<mb_pin>4711</mb_pin>");
        add_row_columns(dir / "domains" / "1.xml", "<mb_fail_count>2</mb_fail_count>");
    };
    ASSERT_TRUE(pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass>")) << read_text(pbx.log);
    std::string steps = answered();
    int cseq = 3;
    steps += key('*', cseq++);
    for (int attempt = 0; attempt < 3; attempt++)
        for (char typed : std::string("1234")) steps += key(typed, cseq++);
    steps += "  <recv request=\"BYE\" timeout=\"20000\"/>\n" + sipp_answer_last();
    EXPECT_TRUE(run_caller(steps)) << report();
    EXPECT_EQ(count_of(read_text(pbx.log), "failed 2 times trying to access the mailbox"), 1) << report();
}


// 41's mailbox holds one message at most. The first caller's message is
// announced to the MailboxFile listener once written; the next caller finds
// the mailbox full, and the owner gets the "mb_full" mail and one SMS per
// cell number through the domain's gateway.
TEST_F(mailbox_calls, a_full_mailbox_mails_and_texts_its_owner)
{
    for (const char* peer : {"sipp", "/usr/bin/python3"}) REQUIRE_PEER(peer);
    std::filesystem::create_directories(pbx.folder.folder / "mails");
    const std::string mails = (pbx.folder.folder / "mails.jsonl").string();
    const std::string requests = (pbx.folder.folder / "requests.jsonl").string();
    ASSERT_TRUE(start_ready_peer(mail_sink, ns->name,
                                 {"/usr/bin/python3", (scripts / "smtp_sink.py").string(), "2525", mails, "--store",
                                  (pbx.folder.folder / "mails").string()},
                                 (pbx.folder.folder / "mail_sink.out").string()))
        << read_text(pbx.folder.folder / "mail_sink.out.err");
    ASSERT_TRUE(start_ready_peer(web_sink, ns->name,
                                 {"/usr/bin/python3", (scripts / "http_sink.py").string(), "8094", requests},
                                 (pbx.folder.folder / "web_sink.out").string()))
        << read_text(pbx.folder.folder / "web_sink.out.err");
    prepare_beep();
    const auto beep = pbx.prepare;
    pbx.prepare = [beep](const std::filesystem::path& dir) {
        beep(dir);
        // The mail and SMS texts come from the built-in templates.
        std::filesystem::copy_file(std::filesystem::path(VANTREL_BINARY).parent_path() / "vantrel.dat",
                                   dir / "vantrel.dat");
        add_row_columns(dir / "domains" / "1.xml",
                        "<sms_adr>http://127.0.0.1:8094/send?to={to-e164}&amp;text={text}</sms_adr>");
        add_row_columns(dir / "extensions" / "2.xml",
                        "<mb_size>1</mb_size><email_address>carl@example.test</email_address>"
                        "<cell_dis>+19785550198 +19785550199</cell_dis>");
    };
    ASSERT_TRUE(pbx.start(*ns, "<pw_pass>not-empty-here</pw_pass><log_event_app>9</log_event_app>"
                               "<email_smtp>127.0.0.1:2525</email_smtp><email_from>pbx@example.test</email_from>"
                               "<smtp_starttls>false</smtp_starttls><email_global>true</email_global>"
                               "<soap_mailbox_file>http://127.0.0.1:8094/soap</soap_mailbox_file>"))
        << read_text(pbx.log);
    const auto requests_to = [&](const std::string& path) {
        return count_of(read_text(requests), "\"path\": \"" + path);
    };

    ASSERT_TRUE(start_caller_until_told("  <pause milliseconds=\"2000\"/>\n" + caller.request("BYE", 4, true) +
                                        sipp_recv(200)));
    ASSERT_TRUE(tell_caller_when_recording()) << report();
    ASSERT_TRUE(caller_done()) << report();
    ASSERT_TRUE(wait_until([&] { return requests_to("/soap") == 1; }, seconds(15), milliseconds(100)))
        << read_text(requests) << report();
    ASSERT_TRUE(wait_until(
        [&] {
            const std::vector<std::string> rows = message_rows();
            return rows.size() == 1 && column_of(rows[0], "type") == "vmail";
        },
        seconds(10), milliseconds(100)))
        << report();

    // The next caller hears the mailbox is full and is hung up.
    const std::string full_call = answered() + "  <recv request=\"BYE\" timeout=\"20000\"/>\n" + sipp_answer_last();
    EXPECT_TRUE(run_caller(full_call)) << report();
    // (The caller's missed call is texted too.)
    const std::string full_text = "&text=Mailbox+of+41+is+full+%281+messages%29";
    EXPECT_TRUE(wait_until([&] { return requests_to("/send?to=19785550198" + full_text) == 1 &&
                                        requests_to("/send?to=19785550199" + full_text) == 1; },
                           seconds(15), milliseconds(100)))
        << read_text(requests) << report();
    // The owner also gets the first message by mail; one mail says the
    // mailbox is full.
    const auto full_mails = [&] {
        std::vector<std::string> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(pbx.folder.folder / "mails", error)) {
            const std::string text = read_text(entry.path());
            if (text.find("\nSubject: Mailbox of 41 is full\r\n") != std::string::npos) found.push_back(text);
        }
        return found;
    };
    ASSERT_TRUE(wait_until([&] { return full_mails().size() == 1; }, seconds(15), milliseconds(100)))
        << read_text(mails) << report();
    EXPECT_NE(full_mails()[0].find("carl@example.test"), std::string::npos) << full_mails()[0];
    // Still one message and one notice of it; one such SMS per number.
    EXPECT_EQ(message_rows().size(), 1u);
    EXPECT_EQ(requests_to("/soap"), 1);
    EXPECT_EQ(count_of(read_text(requests), full_text), 2) << read_text(requests);
    EXPECT_EQ(full_mails().size(), 1u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
