// Calls between real softphones through a started vantrel, its call objects
// and the routing of new calls: baresip as extension 40 calls 41. Extension 41
// answers and records what it hears (baresip's sndfile dump), the call rows
// come and go in their table folders (settings write_cobjs_to_fs and
// write_legs_to_fs store them), and the finished call leaves its "cdr" row. 40 sends a 1 kHz tone from a file
// made by sox and digits as RFC 4733 events; sox measures the tone in the
// recording. With 41 registered twice, the device that loses the race (a
// sipp uas) is cancelled as completed elsewhere; a refused call reaches the
// caller as busy; a sipp caller's INFO digit reaches baresip as an RFC 4733
// event; a domain's maximum call duration ends an answered call; a
// recording that reaches the installation's longest recording stops while
// its call goes on.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "tests/server/server_test_util.h"
#include "tests/support/baresip_peer.h"
#include "tests/support/network_namespace.h"
#include "tests/support/row_columns.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string server_address = "127.0.0.1:5060";

// Columns added to the test domain's row before the server reads it.
void add_to_domain_row(const std::filesystem::path& dir, const std::string& columns)
{
    const std::filesystem::path row = dir / "domains" / "1.xml";
    std::string text = read_text(row);
    text.insert(text.rfind("</row>"), columns);
    write_text(row, text);
}

// One baresip: its account, its SIP port (TLS takes the next one), the file
// it sends as audio, the port of its control socket, and, when given, the
// folder its sndfile module records into.
struct phone_setup {
    std::string extension;
    std::string password;
    int sip_port = 0;
    int control_port = 0;
    std::string audio_file;
    bool answer_at_once = false;
    std::string record_folder;
};

class calls_between_phones : public namespace_suite<calls_between_phones> {
public:
    static constexpr const char* namespace_tag = "phones";

protected:
    void TearDown() override
    {
        for (peer_process* peer : {&caller, &callee, &uas}) peer->stop(SIGKILL);
        pbx.server.stop();
    }

    // The call rows are stored, so that their folders show the live calls.
    bool start_server(const std::string& more_settings = "")
    {
        return pbx.start(*ns,
                         "<ring180>true</ring180><write_cobjs_to_fs>true</write_cobjs_to_fs><write_legs_to_fs>true</write_legs_to_fs>"
                         "<log_event_app>10</log_event_app><log_event_general>9</log_event_general>"
                         "<log_event_sip>7</log_event_sip><log_sip_dialog>true</log_sip_dialog>"
                         "<pw_pass>not-empty-here</pw_pass>" +
                             more_settings);
    }

    // name: the phone's folder and name in phone_output; the extension when
    // empty.
    bool start_phone(peer_process& phone, const phone_setup& setup, const std::string& name = "")
    {
        const std::string modules = baresip_modules("aufile.so");
        if (modules.empty()) {
            ADD_FAILURE() << "baresip's modules were not found";
            return false;
        }
        const std::filesystem::path folder =
            pbx.folder.folder / ("baresip" + (name.empty() ? setup.extension : name));
        std::filesystem::create_directories(folder);
        // The audio player is a bridge to nowhere: the test machine has no
        // sound device, and the received audio still passes sndfile.
        std::string config = "sip_listen 127.0.0.1:" + std::to_string(setup.sip_port) +
                             "\nnet_interface 127.0.0.1\nmodule_path " + modules +
                             "\nmodule account.so\nmodule menu.so\nmodule g711.so\nmodule aufile.so\n"
                             "module aubridge.so\nmodule ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:" +
                             std::to_string(setup.control_port) + "\naudio_player aubridge,p" + setup.extension +
                             "\naudio_source aufile," + setup.audio_file + "\n";
        if (!setup.record_folder.empty()) {
            std::filesystem::create_directories(setup.record_folder);
            config += "module sndfile.so\nsnd_path " + setup.record_folder + "\n";
        }
        write_text(folder / "config", config);
        write_text(folder / "accounts", "<sip:" + setup.extension + "@pbx.example.test>;auth_pass=" +
                                            setup.password + ";outbound=\"sip:" + server_address +
                                            ";transport=udp\"" +
                                            (setup.answer_at_once ? ";answermode=auto" : "") + "\n");
        const std::string output = (folder / "output.txt").string();
        if (!phone.start({"ip", "netns", "exec", ns->name, "baresip", "-t", "60", "-f", folder.string()}, output,
                         output + ".err"))
            return false;
        // Registered once baresip says the registrar accepted it.
        return wait_until([&] { return read_text(output).find("200 Ok") != std::string::npos; }, seconds(10),
                          milliseconds(100));
    }

    // 41 (sending a 300 Hz tone, answering at once when asked, recording
    // into the folder when one is given) and 40 (sending 1 kHz), both
    // registered.
    bool start_both_phones(bool callee_answers, const std::string& recordings = "")
    {
        return start_phone(callee, {"41", "secret41-Zw", 5091, 4441, tone_file(300), callee_answers, recordings}) &&
               start_phone(caller, {"40", "secret40-Xq", 5094, 4440, tone_file(1000), false, ""});
    }

    std::string phone_output(const std::string& extension)
    {
        return read_text(pbx.folder.folder / ("baresip" + extension) / "output.txt");
    }

    // One command to a phone's control socket, as a netstring.
    bool control(int port, const std::string& json)
    {
        const std::string netstring = std::to_string(json.size()) + ":" + json + ",";
        const std::string command = "printf '%s' '" + netstring + "' | ip netns exec " + ns->name +
                                    " socat -t 1 - TCP:127.0.0.1:" + std::to_string(port) + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    // A sine of the frequency, 8 kHz mono, long enough for any call here.
    std::string tone_file(int frequency)
    {
        const std::string file = (pbx.folder.folder / ("tone" + std::to_string(frequency) + ".wav")).string();
        const std::string command = "sox -n -r 8000 -c 1 -b 16 " + file + " synth 30 sine " +
                                    std::to_string(frequency) + " vol 0.5";
        return std::system(command.c_str()) == 0 ? file : std::string();
    }

    // The log holds the text at least count times.
    bool log_shows_count(const std::string& text, int count)
    {
        return wait_until([&] { return count_of(read_text(pbx.log), text) >= count; }, seconds(10),
                          milliseconds(100));
    }

    bool log_shows(const std::string& text, seconds bound)
    {
        return wait_until([&] { return read_text(pbx.log).find(text) != std::string::npos; }, bound,
                          milliseconds(100));
    }

    // Neither call table holds a row.
    bool call_tables_empty()
    {
        return pbx.table_rows("cobjs").empty() && pbx.table_rows("legs").empty();
    }

    started_pbx pbx;
    peer_process caller;
    peer_process callee;
    peer_process uas;
};


TEST_F(calls_between_phones, answered_call_carries_the_callers_tone_and_digits_and_leaves_one_call_record)
{
    REQUIRE_PEER("baresip");
    REQUIRE_PEER("sox");
    REQUIRE_PEER("socat");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    const std::string recordings = (pbx.folder.folder / "recordings41").string();
    ASSERT_TRUE(start_both_phones(true, recordings));

    ASSERT_TRUE(control(4440, R"({"command":"dial","params":"sip:41@pbx.example.test"})"));
    ASSERT_TRUE(log_shows(": connected", seconds(10))) << read_text(pbx.log);
    // While the call runs, its object and both legs are rows.
    EXPECT_EQ(pbx.table_rows("cobjs").size(), 1u);
    EXPECT_EQ(pbx.table_rows("legs").size(), 2u);
    std::this_thread::sleep_for(seconds(2));
    ASSERT_TRUE(control(4440, R"({"command":"sndcode","params":"159"})"));
    std::this_thread::sleep_for(seconds(2));
    ASSERT_TRUE(control(4440, R"({"command":"hangup"})"));

    EXPECT_TRUE(wait_until([&] { return call_tables_empty(); }, seconds(10), milliseconds(100)))
        << read_text(pbx.log);
    // The record's file appears once its batch of row writes is durable.
    EXPECT_TRUE(wait_until([&] { return !pbx.table_rows("cdr").empty(); }, seconds(10), milliseconds(100)));
    const auto records = pbx.table_rows("cdr");
    ASSERT_EQ(records.size(), 1u) << read_text(pbx.log);
    EXPECT_NE(records.front().find("<sip:40@pbx.example.test>"), std::string::npos);
    EXPECT_NE(records.front().find("<sip:41@pbx.example.test>"), std::string::npos);
    // Each digit came as its own RFC 4733 event.
    const std::string log = read_text(pbx.log);
    for (const char* digit : {"1", "5", "9"})
        EXPECT_NE(log.find(std::string("Received DTMF ") + digit + ", call type attendant"), std::string::npos)
            << digit;

    // What 41 heard: sox's estimate of the main frequency of the decoded
    // audio. The call's first moments may be silence; the tone dominates.
    std::string recording;
    for (const auto& entry : std::filesystem::directory_iterator(recordings))
        if (entry.path().string().find("-dec.wav") != std::string::npos) recording = entry.path().string();
    ASSERT_FALSE(recording.empty()) << phone_output("41");
    const std::string stat = command_output("sox " + recording + " -n stat 2>&1");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(stat, found, std::regex("Rough\\s+frequency:\\s+(\\d+)"))) << stat;
    const int frequency = std::stoi(found[1]);
    EXPECT_GE(frequency, 950) << stat;
    EXPECT_LE(frequency, 1050) << stat;
}

// The same key four times from a softphone: four RFC 4733 events, told
// apart by their timestamps, each reach the other phone and the call logic.
TEST_F(calls_between_phones, a_repeated_key_reaches_the_other_phone_as_as_many_events)
{
    REQUIRE_PEER("baresip");
    REQUIRE_PEER("sox");
    REQUIRE_PEER("socat");
    ASSERT_TRUE(start_server("<log_event_sip>9</log_event_sip>")) << read_text(pbx.log);
    ASSERT_TRUE(start_both_phones(true));
    ASSERT_TRUE(control(4440, R"({"command":"dial","params":"sip:41@pbx.example.test"})"));
    ASSERT_TRUE(log_shows(": connected", seconds(10))) << read_text(pbx.log);
    // The media flows both ways before the keys go.
    ASSERT_TRUE(wait_until([&] { return phone_output("41").find("Call established") != std::string::npos; },
                           seconds(10), milliseconds(100)))
        << phone_output("41");
    ASSERT_TRUE(control(4440, R"({"command":"sndcode","params":"5555"})"));
    // baresip tells each event's start and its end.
    EXPECT_TRUE(wait_until([&] { return count_of(phone_output("41"), "received event: '5' (end=1)") >= 4; },
                           seconds(10), milliseconds(100)))
        << phone_output("41") << read_text(pbx.log);
    EXPECT_TRUE(log_shows_count("Received DTMF 5, call type attendant", 4)) << read_text(pbx.log);
    ASSERT_TRUE(control(4440, R"({"command":"hangup"})"));
    EXPECT_TRUE(wait_until([&] { return call_tables_empty(); }, seconds(10), milliseconds(100)))
        << read_text(pbx.log);
    EXPECT_EQ(count_of(phone_output("41"), "received event: '5' (end=0)"), 4) << phone_output("41");
    EXPECT_EQ(count_of(read_text(pbx.log), "Received DTMF 5, call type attendant"), 4) << read_text(pbx.log);
    // The answer told the caller whom it reached; an update repeating it
    // after the ACK would only ask baresip for a refusal (it takes no INFO
    // without a body it knows), so none is sent.
    const std::string log = read_text(pbx.log);
    EXPECT_EQ(count_of(log, "  | INFO sip:40"), 0) << log;
    EXPECT_EQ(count_of(log, "Caller-id update not sent: the peer was shown this identity"), 1) << log;
    EXPECT_EQ(count_of(log, "refused the caller-id update"), 0) << log;
}

// 41 rings on baresip and on a sipp uas; baresip answers, and the uas sees
// the CANCEL with the reason that the call was completed elsewhere (the
// scenario fails without it).
TEST_F(calls_between_phones, second_registration_is_cancelled_as_completed_elsewhere)
{
    REQUIRE_PEER("baresip");
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("sox");
    REQUIRE_PEER("socat");
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    ASSERT_TRUE(start_both_phones(false));

    const std::filesystem::path folder = pbx.folder.folder;
    write_text(folder / "register.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"r\">\n" +
                                            register_steps("41", "5070") + "</scenario>\n");
    const std::string registration = "timeout 20 ip netns exec " + ns->name + " sipp " + server_address + " -sf " +
                                     (folder / "register.xml").string() +
                                     " -t u1 -i 127.0.0.1 -p 5071 -au 41 -ap secret41-Zw -auth_uri pbx.example.test -m 1 -nostdin "
                                     "-timeout 10s -timeout_error >" + (folder / "register_out.txt").string() +
                                     " 2>&1";
    ASSERT_EQ(std::system(registration.c_str()), 0) << read_text(folder / "register_out.txt");

    write_text(folder / "uas.xml", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"uas\">\n"
                                   "  <recv request=\"INVITE\"/>\n" +
                                       sipp_answer_last("SIP/2.0 180 Ringing") + R"(
  <recv request="CANCEL">
    <action>
      <ereg regexp="Call completed elsewhere" search_in="hdr" header="Reason:" check_it="true" assign_to="why"/>
      <log message="[$why]"/>
    </action>
  </recv>
)" + sipp_answer_last() + cancelled_invite_steps() + "</scenario>\n");
    ASSERT_TRUE(uas.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", (folder / "uas.xml").string(), "-t", "u1",
                           "-i", "127.0.0.1", "-p", "5070", "-m", "1", "-nostdin", "-timeout", "20s", "-timeout_error",
                           "-trace_err", "-error_file", (folder / "uas_errors.txt").string()},
                          (folder / "uas_out.txt").string(), (folder / "uas_err.txt").string()));

    ASSERT_TRUE(control(4440, R"({"command":"dial","params":"sip:41@pbx.example.test"})"));
    // Both devices ring before baresip takes the call.
    ASSERT_TRUE(log_shows("INVITE sip:41@127.0.0.1:5070", seconds(10))) << read_text(pbx.log);
    std::this_thread::sleep_for(milliseconds(500));
    ASSERT_TRUE(control(4441, R"({"command":"accept"})"));
    int status = -1;
    const bool ended = wait_until(
        [&] {
            int raw = 0;
            if (waitpid(uas.pid, &raw, WNOHANG) != uas.pid) return false;
            uas.pid = -1;
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            return true;
        },
        seconds(20), milliseconds(100));
    EXPECT_TRUE(ended);
    EXPECT_EQ(status, 0) << read_text(folder / "uas_out.txt") << read_text(folder / "uas_errors.txt")
                         << read_text(pbx.log);
    EXPECT_NE(read_text(pbx.log).find(": connected"), std::string::npos);
    ASSERT_TRUE(control(4440, R"({"command":"hangup"})"));
    EXPECT_TRUE(wait_until([&] { return call_tables_empty(); }, seconds(10), milliseconds(100)));
}

// 41 refuses the ringing call (baresip rejects with 486) and has its mailbox
// switched off, so nothing takes the call: 40's phone hears busy, not
// "unavailable" (the offer of a callback is switched off).
TEST_F(calls_between_phones, refused_call_reaches_the_caller_as_busy)
{
    REQUIRE_PEER("baresip");
    REQUIRE_PEER("sox");
    REQUIRE_PEER("socat");
    pbx.prepare = [](const std::filesystem::path& dir) {
        add_row_columns(dir / "extensions" / "2.xml", "<mb_enable>false</mb_enable>");
    };
    ASSERT_TRUE(start_server("<camp_enabled>false</camp_enabled>")) << read_text(pbx.log);
    ASSERT_TRUE(start_both_phones(false));

    ASSERT_TRUE(control(4440, R"({"command":"dial","params":"sip:41@pbx.example.test"})"));
    ASSERT_TRUE(wait_until([&] { return phone_output("41").find("Incoming call") != std::string::npos; },
                           seconds(10), milliseconds(100)))
        << phone_output("41") << read_text(pbx.log);
    ASSERT_TRUE(control(4441, R"({"command":"hangup"})"));
    EXPECT_TRUE(wait_until([&] { return phone_output("40").find("486") != std::string::npos; }, seconds(10),
                           milliseconds(100)))
        << phone_output("40") << read_text(pbx.log);
    EXPECT_EQ(phone_output("40").find("480"), std::string::npos) << phone_output("40");
    EXPECT_TRUE(wait_until([&] { return call_tables_empty(); }, seconds(10), milliseconds(100)))
        << read_text(pbx.log);
}

// A sipp phone as 40 offers no telephone-event, so it sends its digit by
// INFO while it plays recorded audio; baresip as 41 took telephone-event in
// its answer, so the digit reaches it as an RFC 4733 event in that stream.
TEST_F(calls_between_phones, info_digit_reaches_the_other_phone_as_an_event)
{
    REQUIRE_PEER("baresip");
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("sox");
    REQUIRE_PEER("socat");
    // The SIP log at its highest ordinary level: the INFO digit is a star.
    ASSERT_TRUE(start_server("<log_event_sip>9</log_event_sip>")) << read_text(pbx.log);
    ASSERT_TRUE(start_phone(callee, {"41", "secret41-Zw", 5091, 4441, tone_file(300), true, ""}));

    const sipp_caller anna{"40", "41",
                           "v=0\r\no=sipp 1 1 IN IP4 [local_ip]\r\ns=-\r\nc=IN IP4 [media_ip]\r\nt=0 0\r\n"
                           "m=audio [media_port] RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n"};
    // INFOs each sent as soon as the one before is answered: on loopback a
    // few milliseconds apart, far less than an event lasts.
    const auto keys_at_once = [&](int cseq, std::initializer_list<char> keys) {
        std::string steps;
        for (char key : keys)
            steps += anna.request("INFO", cseq++, true, 0, "application/dtmf-relay",
                                  std::string("Signal=") + key + "\r\nDuration=160\r\n") +
                     sipp_recv(200);
        return steps;
    };
    const std::filesystem::path folder = pbx.folder.folder;
    write_text(folder / "caller.xml",
               "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"caller\">\n" + anna.start() +
                   sipp_recv(180, true) + sipp_recv(200) + anna.request("ACK", 2, true) +
                   sipp_play_audio("/usr/share/sip-tester/g711a.pcap") + "  <pause milliseconds=\"1000\"/>\n" +
                   anna.request("INFO", 3, true, 0, "application/dtmf-relay", "Signal=5\r\nDuration=160\r\n") +
                   sipp_recv(200) + "  <pause milliseconds=\"1000\"/>\n" + keys_at_once(4, {'3', '4', '5', '5'}) +
                   "  <pause milliseconds=\"1500\"/>\n" + anna.request("BYE", 8, true) + sipp_recv(200) +
                   "</scenario>\n");
    const std::string command = "timeout 40 ip netns exec " + ns->name + " sipp " + server_address + " -sf " +
                                (folder / "caller.xml").string() +
                                " -t u1 -i 127.0.0.1 -p 5072 -mi 127.0.0.1 -mp 6000 -au 40 -ap secret40-Xq"
                                " -auth_uri 41@pbx.example.test -s 41 -m 1 -nostdin -timeout 30s -timeout_error"
                                " -trace_err -error_file " + (folder / "caller_errors.txt").string() + " >" +
                                (folder / "caller_out.txt").string() + " 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << read_text(folder / "caller_errors.txt") << read_text(pbx.log);
    EXPECT_TRUE(wait_until([&] { return phone_output("41").find("received event: '5'") != std::string::npos; },
                           seconds(5), milliseconds(100)))
        << phone_output("41") << read_text(pbx.log);
    // The keys sent at once arrive each as an event of its own, in order.
    std::vector<char> heard;
    const std::string output = phone_output("41");
    const std::regex event("received event: '(.)' \\(end=0\\)");
    for (auto found = std::sregex_iterator(output.begin(), output.end(), event); found != std::sregex_iterator();
         ++found)
        heard.push_back((*found)[1].str()[0]);
    EXPECT_EQ(heard, (std::vector<char>{'5', '3', '4', '5', '5'})) << output;
    EXPECT_TRUE(wait_until([&] { return call_tables_empty(); }, seconds(10), milliseconds(100)))
        << read_text(pbx.log);
    const std::string log = read_text(pbx.log);
    EXPECT_NE(log.find("Received INFO DTMF *"), std::string::npos) << log;
    EXPECT_EQ(log.find("Received INFO DTMF 5"), std::string::npos) << log;
}

// The domain allows 5 seconds: the answered call ends by itself, within 8.
TEST_F(calls_between_phones, domain_maximum_call_duration_ends_the_call)
{
    REQUIRE_PEER("baresip");
    REQUIRE_PEER("sox");
    REQUIRE_PEER("socat");
    pbx.prepare = [](const std::filesystem::path& dir) {
        add_to_domain_row(dir, "<max_call_duration>5</max_call_duration>");
    };
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    ASSERT_TRUE(start_both_phones(true));

    ASSERT_TRUE(control(4440, R"({"command":"dial","params":"sip:41@pbx.example.test"})"));
    ASSERT_TRUE(log_shows(": connected", seconds(10))) << read_text(pbx.log);
    const auto answered = steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return call_tables_empty(); }, seconds(12), milliseconds(100)))
        << read_text(pbx.log);
    EXPECT_LE(steady_clock::now() - answered, seconds(8));
    EXPECT_TRUE(wait_until([&] { return pbx.table_rows("cdr").size() == 1u; }, seconds(10), milliseconds(100)));
    // The caller's phone saw the call end without hanging up itself.
    EXPECT_TRUE(wait_until([&] { return phone_output("40").find("terminated") != std::string::npos; }, seconds(3),
                           milliseconds(100)))
        << phone_output("40");
}

// The installation records no longer than 2 seconds: the recording of an
// answered call to 41 stops there, whole on disk with its header while the
// call goes on, the log says so, and the call ends only when 40 hangs up.
TEST_F(calls_between_phones, a_recording_at_its_longest_stops_while_the_call_goes_on)
{
    REQUIRE_PEER("baresip");
    REQUIRE_PEER("sox");
    REQUIRE_PEER("socat");
    pbx.prepare = [](const std::filesystem::path& dir) {
        add_to_domain_row(dir, "<rec_extension>true</rec_extension>");
        std::filesystem::create_directories(dir / "recordings");
    };
    ASSERT_TRUE(start_server("<record_location>$r/$a-$i-$l.wav</record_location>"
                             "<record_compress>false</record_compress><max_rec_duration>2</max_rec_duration>"
                             "<log_event_media>5</log_event_media>"))
        << read_text(pbx.log);
    ASSERT_TRUE(start_both_phones(true));
    ASSERT_TRUE(control(4440, R"({"command":"dial","params":"sip:41@pbx.example.test"})"));
    ASSERT_TRUE(log_shows(": connected", seconds(10))) << read_text(pbx.log);
    ASSERT_TRUE(log_shows("stopped at its longest length, 2 s; the call goes on", seconds(10))) << read_text(pbx.log);
    std::string recording;
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& entry : std::filesystem::directory_iterator(pbx.dir / "recordings"))
                if (entry.path().filename().string().rfind("41-i-", 0) == 0) recording = entry.path().string();
            if (recording.empty()) return false;
            // The header tells what the file holds: 2 s of µ-law after its
            // 44 header bytes.
            const std::string file = read_text(recording);
            return file.size() == 44 + 16000 && file.compare(0, 4, "RIFF") == 0 &&
                   (uint8_t(file[40]) | uint8_t(file[41]) << 8 | uint8_t(file[42]) << 16) == 16000;
        },
        seconds(10), milliseconds(100)))
        << recording << " " << read_text(recording).size() << read_text(pbx.log);
    EXPECT_EQ(command_output("soxi -D " + recording + " 2>&1"), "2.000000\n");
    // The call is still up, the recording's end aside.
    EXPECT_FALSE(call_tables_empty());
    EXPECT_EQ(phone_output("40").find("terminated"), std::string::npos) << phone_output("40");
    ASSERT_TRUE(control(4440, R"({"command":"hangup"})"));
    EXPECT_TRUE(wait_until([&] { return call_tables_empty(); }, seconds(10), milliseconds(100))) << read_text(pbx.log);
    EXPECT_EQ(read_text(recording).size(), size_t(44 + 16000));
    EXPECT_EQ(count_of(read_text(pbx.log), "stopped at its longest length"), 1);
}

// Click-to-dial from the click-to-dial page (curl with 40's web password):
// 40's phone rings, answers and hears the spoken announcement (espeak-ng through
// sox into the prompt folder), presses 1, and the call goes on to 41. The
// domain records calls to its extensions under the installation's name
// template; the recording lasts as long as 41 talked.
TEST_F(calls_between_phones, click_to_dial_announces_then_connects_on_1_and_records_the_talk)
{
    REQUIRE_PEER("baresip");
    REQUIRE_PEER("sox");
    REQUIRE_PEER("socat");
    REQUIRE_PEER("espeak-ng");
    REQUIRE_PEER("curl");
    pbx.prepare = [](const std::filesystem::path& dir) {
        add_to_domain_row(dir, "<rec_extension>true</rec_extension>");
        add_row_columns(dir / "extensions/1.xml", "<web_pass>web40-Pw</web_pass>");
        // The shipped pages: the click-to-call answer is one.
        std::filesystem::copy_file(std::filesystem::path(VANTREL_BINARY).parent_path() / "vantrel.dat",
                                   dir / "vantrel.dat");
        std::filesystem::create_directories(dir / "audio_en");
        std::filesystem::create_directories(dir / "recordings");
        for (const auto& [name, words] : {std::pair<std::string, std::string>{"aa_clickdial", "Click to dial call"},
                                          {"bi_press_1", "Press one to connect"}}) {
            const std::string spoken = (dir / (name + "-22k.wav")).string();
            const std::string prompt = (dir / "audio_en" / (name + ".wav")).string();
            std::system(("espeak-ng -w " + spoken + " '" + words + "' && sox " + spoken +
                         " -r 8000 -c 1 -b 16 " + prompt + " && rm " + spoken)
                            .c_str());
        }
    };
    ASSERT_TRUE(start_server("<record_location>$r/$a-$i-$l.wav</record_location>"
                             "<record_compress>false</record_compress>"
                             "<ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port>"))
        << read_text(pbx.log);
    ASSERT_TRUE(std::filesystem::exists(pbx.dir / "audio_en" / "aa_clickdial.wav"));
    const std::string heard = (pbx.folder.folder / "recordings40").string();
    ASSERT_TRUE(start_phone(caller, {"40", "secret40-Xq", 5094, 4440, tone_file(1000), true, heard}));
    ASSERT_TRUE(start_phone(callee, {"41", "secret41-Zw", 5091, 4441, tone_file(300), true, ""}));

    // A wrong password starts nothing; the right one is answered with the
    // page and the call.
    const auto click = [&](const std::string& password) {
        return ns->run("curl -s -o /dev/null -w '%{http_code}' --max-time 10 "
                       "'http://127.0.0.1:8080/remote_call.htm?user=40%40pbx.example.test&dest=41"
                       "&auth=40%40pbx.example.test%3a" +
                       password + "'");
    };
    EXPECT_EQ(click("wrong-Pw"), "401");
    ASSERT_EQ(click("web40-Pw"), "200") << read_text(pbx.log);
    // 40 answers at once and hears the announcement for a while.
    ASSERT_TRUE(wait_until([&] { return phone_output("40").find("established") != std::string::npos; }, seconds(10),
                           milliseconds(100)))
        << phone_output("40") << read_text(pbx.log);
    std::this_thread::sleep_for(seconds(3));
    // 41 answers at once: its talk time runs from the key to the hang-up.
    const auto pressed = steady_clock::now();
    ASSERT_TRUE(control(4440, R"({"command":"sndcode","params":"1"})"));
    // The recording of 41's leg is listed in its stored row (the table and
    // the log are written a little later, by their own threads).
    const auto recording_listed = [&] {
        for (const std::string& row : pbx.table_rows("legs"))
            if (row.find("recordings/41-i-") != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(wait_until(recording_listed, seconds(10), milliseconds(20))) << phone_output("41")
                                                                              << read_text(pbx.log);
    std::this_thread::sleep_until(pressed + seconds(7));
    const double talked = duration<double>(steady_clock::now() - pressed).count();
    ASSERT_TRUE(control(4440, R"({"command":"hangup"})"));
    EXPECT_TRUE(wait_until([&] { return call_tables_empty(); }, seconds(10), milliseconds(100))) << read_text(pbx.log);

    // The announcement reached 40: its first seconds are not silent.
    std::string announcement;
    for (const auto& entry : std::filesystem::directory_iterator(heard))
        if (entry.path().string().find("-dec.wav") != std::string::npos) announcement = entry.path().string();
    ASSERT_FALSE(announcement.empty()) << phone_output("40");
    const std::string start_stat = command_output("sox " + announcement + " -n trim 0.5 2 stat 2>&1");
    std::smatch level;
    ASSERT_TRUE(std::regex_search(start_stat, level, std::regex("RMS\\s+amplitude:\\s+([0-9.]+)"))) << start_stat;
    EXPECT_GT(std::stod(level[1]), 0.01) << start_stat;

    // 41's leg was recorded under the template: recordings/41-i-<Call-ID>.wav.
    std::string recording;
    for (const auto& entry : std::filesystem::directory_iterator(pbx.dir / "recordings"))
        if (entry.path().filename().string().rfind("41-i-", 0) == 0) recording = entry.path().string();
    ASSERT_FALSE(recording.empty()) << read_text(pbx.log);
    EXPECT_TRUE(std::regex_search(recording, std::regex("/41-i-[0-9a-f]{8}_pbx\\.wav$"))) << recording;
    const std::string length = command_output("soxi -D " + recording + " 2>&1");
    EXPECT_NEAR(std::stod(length), talked, 1.5) << length << " vs " << talked;
}

}  // namespace

namespace {

// Short tones stand for the prompts of the star-code menu and of the PIN
// request, so that each prompt ends and the dialog moves on as with spoken
// ones.
void make_outside_line_prompts(const std::filesystem::path& dir)
{
    for (const char* prompt : {"audio_en/aa_outbound", "audio_en/bi_press_1", "audio_en/ex_enter_access_code",
                               "audio_en/ex_wrong_pin_try_again", "audio_moh/bi_gong1"}) {
        const std::filesystem::path file = dir / (std::string(prompt) + ".wav");
        std::filesystem::create_directories(file.parent_path());
        std::system(("sox -n -r 8000 -c 1 -b 16 " + file.string() + " synth 0.3 sine 600").c_str());
    }
}

// The call-management code *54 and 40's PIN 2580.
void prepare_outside_line(const std::filesystem::path& dir)
{
    add_to_domain_row(dir, "<code_cm>*54</code_cm>");
    add_row_columns(dir / "extensions" / "1.xml", "<mb_pin>2580</mb_pin>");
    make_outside_line_prompts(dir);
}

// 40 dials the call-management code: the menu answers, key 1 opens an
// outside line, which asks for 40's PIN; the third wrong PIN ends the call,
// with a log line, and no key typed in it reaches the log.
TEST_F(calls_between_phones, outside_line_hangs_up_after_three_wrong_pins)
{
    REQUIRE_PEER("baresip");
    REQUIRE_PEER("sox");
    REQUIRE_PEER("socat");
    pbx.prepare = prepare_outside_line;
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    ASSERT_TRUE(start_phone(caller, {"40", "secret40-Xq", 5094, 4440, tone_file(1000), false, ""}));
    ASSERT_TRUE(control(4440, R"({"command":"dial","params":"sip:*54@pbx.example.test"})"));
    ASSERT_TRUE(wait_until([&] { return phone_output("40").find("established") != std::string::npos; }, seconds(10),
                           milliseconds(100)))
        << phone_output("40") << read_text(pbx.log);
    std::this_thread::sleep_for(milliseconds(1500));
    ASSERT_TRUE(control(4440, R"({"command":"sndcode","params":"1"})"));
    ASSERT_TRUE(log_shows("Outside line for account", seconds(5))) << read_text(pbx.log);
    const auto type_pin = [&](const std::string& pin) {
        for (char digit : pin) {
            std::this_thread::sleep_for(milliseconds(400));
            control(4440, std::string(R"({"command":"sndcode","params":")") + digit + "\"}");
        }
    };
    type_pin("1111");
    type_pin("9999");
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(read_text(pbx.log).find("Wrong PIN"), std::string::npos) << read_text(pbx.log);
    EXPECT_FALSE(call_tables_empty());
    type_pin("2581");
    ASSERT_TRUE(log_shows("Extcall: Wrong PIN 3 times on call", seconds(5))) << read_text(pbx.log);
    EXPECT_TRUE(wait_until([&] { return call_tables_empty(); }, seconds(10), milliseconds(100))) << read_text(pbx.log);
    EXPECT_TRUE(wait_until([&] { return phone_output("40").find("closed") != std::string::npos; }, seconds(10),
                           milliseconds(100)))
        << phone_output("40");
    const std::string log = read_text(pbx.log);
    // The keys of the external call are logged as stars even at the digits'
    // level (equal lines fold into a repeat count), never one by one.
    EXPECT_GE(count_of(log, "Received DTMF *, call type extcall"), 3) << log;
    for (const char* digit : {"1", "2", "5", "8", "9"})
        EXPECT_EQ(log.find(std::string("Received DTMF ") + digit + ", call type extcall"), std::string::npos) << log;
}

}  // namespace

namespace {

// Wrong PINs count across calls: the fifth locks the account's PIN entry,
// lists the phone that typed them and tells the administrators; from then
// on even the right PIN, from another phone of the account, is refused.
TEST_F(calls_between_phones, wrong_pins_across_calls_lock_the_pin_entry_and_list_the_guesser)
{
    REQUIRE_PEER("baresip");
    REQUIRE_PEER("sox");
    REQUIRE_PEER("socat");
    pbx.prepare = prepare_outside_line;
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    ASSERT_TRUE(start_phone(caller, {"40", "secret40-Xq", 5094, 4440, tone_file(1000), false, ""}));
    int lines_opened = 0;
    // Dials *54 from the phone and opens the outside line with key 1.
    const auto outside_line = [&](int control_port, const std::string& name) {
        const int established = count_of(phone_output(name), "established");
        if (!control(control_port, R"({"command":"dial","params":"sip:*54@pbx.example.test"})")) return false;
        if (!wait_until([&] { return count_of(phone_output(name), "established") > established; }, seconds(10),
                        milliseconds(100)))
            return false;
        std::this_thread::sleep_for(milliseconds(1500));
        control(control_port, R"({"command":"sndcode","params":"1"})");
        lines_opened++;
        return wait_until([&] { return count_of(read_text(pbx.log), "Outside line for account") >= lines_opened; },
                          seconds(5), milliseconds(100));
    };
    const auto type_pin = [&](int control_port, const std::string& pin) {
        for (char digit : pin) {
            std::this_thread::sleep_for(milliseconds(400));
            control(control_port, std::string(R"({"command":"sndcode","params":")") + digit + "\"}");
        }
    };

    // Three wrong PINs end the first call; two more in the second lock.
    ASSERT_TRUE(outside_line(4440, "40")) << read_text(pbx.log);
    for (const char* pin : {"1111", "9999", "2581"}) type_pin(4440, pin);
    ASSERT_TRUE(log_shows("Extcall: Wrong PIN 3 times on call", seconds(5))) << read_text(pbx.log);
    ASSERT_TRUE(wait_until([&] { return call_tables_empty(); }, seconds(10), milliseconds(100)));
    ASSERT_TRUE(outside_line(4440, "40")) << read_text(pbx.log);
    for (const char* pin : {"1234", "4321"}) type_pin(4440, pin);
    ASSERT_TRUE(log_shows("Extcall: PIN entry for account 40 locked for 5 minutes after 5 wrong PINs", seconds(5)))
        << read_text(pbx.log);
    EXPECT_TRUE(log_shows("Extcall: Blacklisting ", seconds(5))) << read_text(pbx.log);
    EXPECT_TRUE(log_shows("Notice to the administrators (email_blacklist_ip): PIN entry for account 40 locked",
                          seconds(5)))
        << read_text(pbx.log);
    // The control half files the listing of the guessing phone. (The call
    // it was in ends only when our BYE times out: the listed phone's answer
    // to it is no longer heard.)
    EXPECT_TRUE(wait_until(
        [&] {
            for (const std::string& row : pbx.table_rows("accesslist"))
                if (row.find("127.0.0.1") != std::string::npos) return true;
            return false;
        },
        seconds(10), milliseconds(100)))
        << read_text(pbx.log);

    // Another phone of the account types the right PIN: refused.
    ASSERT_TRUE(start_phone(callee, {"40", "secret40-Xq", 5096, 4442, tone_file(1000), false, ""}, "40b"));
    ASSERT_TRUE(outside_line(4442, "40b")) << read_text(pbx.log);
    type_pin(4442, "2580");
    EXPECT_TRUE(log_shows("Extcall: PIN entry for account 40 locked for", seconds(5))) << read_text(pbx.log);
    EXPECT_TRUE(log_shows("more seconds, refusing call", seconds(5))) << read_text(pbx.log);
    EXPECT_TRUE(wait_until([&] { return phone_output("40b").find("closed") != std::string::npos; }, seconds(10),
                           milliseconds(100)))
        << phone_output("40b");
    EXPECT_EQ(read_text(pbx.log).find("Extcall: Dialling"), std::string::npos) << read_text(pbx.log);
}

// Extension records of calls between the two phones: an answered call is
// dialled for 40 and received for 41, a call 40 gives up while 41 rings is
// missed for 41 and leaves 40 nothing, and 41's limit of two records keeps
// its newest ones. The record times match the calls.
TEST_F(calls_between_phones, calls_leave_extension_records_with_their_marks_and_limit)
{
    REQUIRE_PEER("baresip");
    REQUIRE_PEER("sox");
    REQUIRE_PEER("socat");
    pbx.prepare = [](const std::filesystem::path& dir) {
        const std::filesystem::path row = dir / "users" / "2.xml";
        std::string text = read_text(row);
        text.insert(text.rfind("</row>"), "<max_cdrs>2</max_cdrs>");
        write_text(row, text);
    };
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    ASSERT_TRUE(start_both_phones(false));
    const auto wall = [] { return duration<double>(system_clock::now().time_since_epoch()).count(); };
    const auto records_of = [&](const std::string& account) {
        std::vector<std::string> rows;
        for (const std::string& row : pbx.table_rows("cdre"))
            if (row_column(row, "u") == account) rows.push_back(row);
        return rows;
    };
    // Rows of the account sorted by start.
    const auto sorted_records = [&](const std::string& account) {
        std::vector<std::string> rows = records_of(account);
        std::sort(rows.begin(), rows.end(), [](const std::string& a, const std::string& b) {
            return stamp_seconds(row_column(a, "s")) < stamp_seconds(row_column(b, "s"));
        });
        return rows;
    };
    int rings = 0;
    int answers = 0;
    // When the test told the phone to hang up, and when it saw the records
    // of that call: the record's end lies between the two, however long a
    // busy machine takes to pass the hang-up on.
    double answered_at = 0, hung_up_at = 0, recorded_at = 0;
    // One call from 40 to 41, answered or given up by 40 while it rings; then
    // the account's record counts it should leave.
    // The record files are written in batches, so the counts alone can be
    // reached before the last file of the call is in place: `settled` says
    // what else the files must show.
    const auto call = [&](bool answer, size_t records_40, size_t records_41,
                          const std::function<bool()>& settled = [] { return true; }) {
        if (!control(4440, R"({"command":"dial","params":"sip:41@pbx.example.test"})")) return false;
        rings++;
        if (!wait_until([&] { return count_of(phone_output("41"), "Incoming call") == rings; }, seconds(10),
                        milliseconds(100)))
            return false;
        if (answer) {
            if (!control(4441, R"({"command":"accept"})")) return false;
            answered_at = wall();
            answers++;
            if (!log_shows_count(": connected", answers)) return false;
            // The talk: a second of the tone.
            std::this_thread::sleep_for(seconds(1));
        }
        hung_up_at = wall();
        if (!control(4440, R"({"command":"hangup"})")) return false;
        const bool recorded = wait_until(
            [&] {
                return call_tables_empty() && records_of("1").size() == records_40 &&
                       records_of("2").size() == records_41 && settled();
            },
            seconds(10), milliseconds(100));
        recorded_at = wall();
        return recorded;
    };
    ASSERT_TRUE(call(true, 1, 1)) << read_text(pbx.log);
    ASSERT_TRUE(call(false, 1, 2)) << read_text(pbx.log);
    const double missed_hangup = hung_up_at, missed_recorded = recorded_at;
    // 41 holds two records before the third call as after it: the third is
    // done when the first call's record has gone for the newest.
    const std::string first_start_41 = row_column(sorted_records("2").front(), "s");
    ASSERT_TRUE(call(true, 2, 2, [&] {
        for (const std::string& row : records_of("2"))
            if (row_column(row, "s") == first_start_41) return false;
        return true;
    })) << read_text(pbx.log);

    std::string marks_40, marks_41;
    for (const std::string& row : sorted_records("1")) marks_40 += row_column(row, "ct");
    for (const std::string& row : sorted_records("2")) marks_41 += row_column(row, "ct");
    EXPECT_EQ(marks_40, "dd");
    // The first call's record went for the limit of two.
    EXPECT_EQ(marks_41, "mr");
    const std::vector<std::string> rows_41 = sorted_records("2");
    const std::string& missed = rows_41.front();
    EXPECT_EQ(row_column(missed, "c"), "");
    EXPECT_EQ(row_column(missed, "idle"), "");
    // Stamps carry milliseconds: a hundredth of a second covers rounding.
    EXPECT_GE(stamp_seconds(row_column(missed, "e")), missed_hangup - 0.01) << missed;
    EXPECT_LE(stamp_seconds(row_column(missed, "e")), missed_recorded + 0.01) << missed;
    for (const std::string& row : {rows_41.back(), sorted_records("1").back()}) {
        EXPECT_NEAR(stamp_seconds(row_column(row, "c")), answered_at, 1.0) << row;
        EXPECT_GE(stamp_seconds(row_column(row, "e")), hung_up_at - 0.01) << row;
        EXPECT_LE(stamp_seconds(row_column(row, "e")), recorded_at + 0.01) << row;
    }
    // 40 talked before: the gap since its first call's end.
    EXPECT_FALSE(row_column(sorted_records("1").back(), "idle").empty());
    EXPECT_NE(read_text(pbx.log).find("CDR: Deleted 1 records for"), std::string::npos) << read_text(pbx.log);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
