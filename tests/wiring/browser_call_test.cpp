// The browser phone through a started vantrel: headless Chromium signs in
// as extension 40, its microphone a 1 kHz tone from a file, and calls 41,
// a baresip that answers at once, sends a 440 Hz tone and records what it
// hears. The media run over WebRTC (ICE, DTLS-SRTP) between Chromium and
// the server. sox measures the tone in 41's recording; the page measures
// the far end's tone with the Web Audio analyser and counts the SRTP
// packets with getStats. Once the call is hung up and the browser closed,
// no browser registration remains. Screenshots of the page in the call stay
// in the build folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/server/server_test_util.h"
#include "tests/support/baresip_peer.h"
#include "tests/support/network_namespace.h"
#include "tests/support/packet_capture.h"
#include "tests/support/prompt_finder.h"
#include "tests/support/row_columns.h"
#include "tests/support/sipp_caller.h"
#include "tests/support/sipp_scenario.h"
#include "tests/support/sox_spectrum.h"
#include "tests/support/started_pbx.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

class browser_call : public namespace_suite<browser_call> {
public:
    static constexpr const char* namespace_tag = "browsers";

protected:
    void TearDown() override
    {
        callee.stop(SIGKILL);
        first_party.stop(SIGKILL);
        pbx.server.stop();
    }

    // Chromium gathers no candidates on loopback: the namespace gets an
    // interface of its own (one end of a veth pair inside it), which the
    // server's media use too.
    static constexpr const char* media_address = "10.77.0.1";
    bool add_media_interface()
    {
        ns->run("sh -c 'ip link add wrtc0 type veth peer name wrtc1 2>/dev/null; ip addr add " +
                std::string(media_address) + "/24 dev wrtc0 2>/dev/null; ip link set wrtc1 up; ip link set wrtc0 up'");
        return ns->run("ip -o addr show dev wrtc0").find(media_address) != std::string::npos;
    }

    // The shipped pages, packed beside the executable, and 40's web
    // password for the login form. With media_route, browser legs are
    // given the media address by an entry of ip_routing_list; without, the
    // server finds it itself.
    bool start_server(const std::string& more_settings = "", bool media_route = true)
    {
        pbx.prepare = [this](const std::filesystem::path& dir) {
            std::filesystem::copy_file(std::filesystem::path(VANTREL_BINARY).parent_path() / "vantrel.dat",
                                       dir / "vantrel.dat");
            add_row_columns(dir / "extensions" / "1.xml", "<web_pass>web40-pw</web_pass>");
            if (more_rows) more_rows(dir);
        };
        const bool started = pbx.start(*ns,
                                       "<ip_http_port>8080</ip_http_port><ip_https_port>0</ip_https_port>"
                                       "<pw_pass>not-empty-here</pw_pass><log_event_webserver>7</log_event_webserver>"
                                       "<log_event_sip>7</log_event_sip><log_event_app>7</log_event_app>"
                                       "<log_event_general>7</log_event_general><log_sip_dialog>true</log_sip_dialog>"
                                       "<log_event_tls>9</log_event_tls><log_event_media>9</log_event_media>"
                                       "<write_cobjs_to_fs>true</write_cobjs_to_fs>"
                                       // Bindings are written to their table's files,
                                       // where the tests see the browser's come and go.
                                       "<save_registration>true</save_registration>" +
                                           // Browser legs are written toward a public
                                           // address; the namespace has no route there.
                                           (media_route ? "<ip_routing_list>8.8.8.8/255.255.255.255/" +
                                                              std::string(media_address) + "</ip_routing_list>"
                                                        : std::string()) +
                                           more_settings);
        return started && wait_until([&] { return ns->run("ss -H -lnt").find(":8080 ") != std::string::npos; },
                                     seconds(10), milliseconds(50));
    }

    // A sine of the frequency: rate and length as given.
    std::string tone_file(int frequency, int rate)
    {
        const std::string file = (pbx.folder.folder / ("tone" + std::to_string(frequency) + ".wav")).string();
        const std::string command = "sox -n -r " + std::to_string(rate) + " -c 1 -b 16 " + file + " synth 60 sine " +
                                    std::to_string(frequency) + " vol 0.5";
        return std::system(command.c_str()) == 0 ? file : std::string();
    }

    // A baresip of the extension that answers at once and sends the tone of
    // the frequency; config_lines are added to its configuration. Its
    // output is baresip<extension>.txt of the folder.
    bool start_phone(peer_process& phone, const std::string& extension, const std::string& password,
                     const std::string& sip_port, int frequency, const std::string& config_lines = "")
    {
        baresip_setup setup;
        setup.sip_port = sip_port;
        setup.needed_module = "aufile.so";
        setup.config_lines = "module account.so\nmodule menu.so\nmodule g711.so\nmodule aufile.so\n"
                             "module aubridge.so\naudio_player aubridge,p" + extension + "\naudio_source aufile," +
                             tone_file(frequency, 8000) + "\n" + config_lines;
        setup.accounts = "<sip:" + extension + "@pbx.example.test>;auth_pass=" + password +
                         ";outbound=\"sip:127.0.0.1:5060;transport=udp\";answermode=auto\n";
        setup.options = {"-t", "120"};
        const std::filesystem::path output = phone_output_file(extension);
        if (!start_baresip(phone, ns->name, pbx.folder.folder / ("baresip" + extension), setup, output)) return false;
        return wait_until([&] { return read_text(output).find("200 Ok") != std::string::npos; }, seconds(10),
                          milliseconds(100));
    }
    std::filesystem::path phone_output_file(const std::string& extension) const
    {
        return pbx.folder.folder / ("baresip" + extension + ".txt");
    }

    // 41 answers at once, sends the 440 Hz tone and records into the folder.
    bool start_callee(const std::string& recordings)
    {
        std::filesystem::create_directories(recordings);
        return start_phone(callee, "41", "secret41-Zw", "5091", 440, "module sndfile.so\nsnd_path " + recordings + "\n");
    }

    // The browser registrations among the registrar's rows.
    int browser_registrations()
    {
        int count = 0;
        for (const std::string& row : pbx.table_rows("registrations"))
            if (row.find("wrtc=true") != std::string::npos) count++;
        return count;
    }

    // A sipp scenario file of the folder, of the steps given.
    std::string write_scenario(const std::string& name, const std::string& steps)
    {
        const std::filesystem::path file = pbx.folder.folder / (name + ".xml");
        write_text(file, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name + "\">\n" +
                             steps + "</scenario>\n");
        return file.string();
    }

    // 41's binding to a contact on the port, made by a sipp from another
    // port; true once the registrar accepted it.
    bool register_41(const std::string& contact_port)
    {
        const std::string file = write_scenario("register41", register_steps("41", contact_port));
        const std::string command = "timeout 20 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " + file +
                                    " -t u1 -i 127.0.0.1 -p 5093 -au 41 -ap secret41-Zw -auth_uri pbx.example.test "
                                    "-m 1 -nostdin -timeout 10s -timeout_error >" +
                                    (pbx.folder.folder / "register41_out.txt").string() + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // The exit code of a peer once it has ended by itself; -1 when it did
    // not end within the bound.
    static int exit_code(peer_process& peer, seconds bound)
    {
        int status = -1;
        const bool ended = wait_until([&] { return peer.pid > 0 && waitpid(peer.pid, &status, WNOHANG) == peer.pid; },
                                      bound, milliseconds(100));
        if (!ended) return -1;
        peer.pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A second of the tone as raw mu-law, which sipp's RTP stream plays
    // in a loop.
    std::string ulaw_tone(int frequency)
    {
        const std::filesystem::path file = pbx.folder.folder / ("tone" + std::to_string(frequency) + ".ulaw");
        std::string bytes;
        for (int i = 0; i < 8000; i++)
            bytes += char(prompt_finder::linear_to_ulaw(int16_t(8000 * std::sin(2 * M_PI * frequency * i / 8000.0))));
        write_text(file, bytes);
        return file.string();
    }

    // A capture of what reaches the UDP port inside the namespace, running
    // once this returns.
    bool start_capture(peer_process& capture, const std::string& name, int port)
    {
        const std::string file = (pbx.folder.folder / (name + ".pcap")).string();
        return start_packet_capture(capture, ns->name, "udp dst port " + std::to_string(port), file, 120,
                                    (pbx.folder.folder / (name + "_dumpcap.txt")).string(),
                                    (pbx.folder.folder / (name + "_dumpcap_err.txt")).string());
    }

    // The share of the tone in what the capture holds for the port (G.711
    // RTP), once the capture has ended.
    double captured_share(peer_process& capture, const std::string& name, int port, int frequency)
    {
        capture.stop(SIGINT);
        const std::vector<int16_t> samples =
            prompt_finder::rtp_audio((pbx.folder.folder / (name + ".pcap")).string(), port);
        const std::filesystem::path wav = pbx.folder.folder / (name + ".wav");
        if (samples.size() < 8000 || !prompt_finder::write_wav(wav, samples)) return 0;
        return sox_spectrum(wav).share_near(frequency, 30);
    }

    // The page as 40, started in the background: it calls the number (or
    // answers, given "answer"), talks for eight seconds and hangs up. Its
    // output goes to the file; screenshots are left in the build folder.
    // With direct, the page reaches the server at base, whatever address it
    // names, and Chromium gathers candidates on loopback as well.
    bool start_page(peer_process& page, const std::string& number, const std::string& name,
                    const std::string& output, const std::string& base = "http://localhost:8080",
                    bool direct = false)
    {
        const std::string screenshots = (std::filesystem::path(VANTREL_BINARY).parent_path() / name).string();
        for (const char* suffix : {"-ringing.png", "-in-call.png", "-after.png", "-unanswered.png", "-error.png"})
            std::filesystem::remove(screenshots + suffix);
        return page.start({"ip", "netns", "exec", ns->name, "env", "HOME=" + folder(), "timeout", "150",
                           "/usr/bin/python3", std::string(VANTREL_SOURCE_DIR) + "/tests/wiring/browser_phone_call.py",
                           base, "40", "web40-pw", number, tone(1000, 48000), screenshots, "8",
                           direct ? "direct" : ""},
                          output, output);
    }

    // The page's "result" line once it has printed it; empty when it did
    // not within the bound.
    std::string page_result(const std::string& output)
    {
        std::string result;
        wait_until(
            [&] {
                const std::string text = read_text(output);
                const size_t at = text.find("result ");
                if (at != std::string::npos) result = text.substr(at);
                return !result.empty();
            },
            seconds(120), milliseconds(200));
        return result;
    }

public:
    std::string in_namespace(const std::string& command) const { return ns->run(command); }
    std::string folder() const { return pbx.folder.folder.string(); }
    std::string tone(int frequency, int rate) { return tone_file(frequency, rate); }

protected:
    // Rows the test adds to the working directory before the start.
    std::function<void(const std::filesystem::path&)> more_rows;
    started_pbx pbx;
    peer_process callee;
    peer_process first_party;
};


double json_number(const std::string& json, const std::string& name)
{
    std::smatch found;
    if (!std::regex_search(json, found, std::regex("\"" + name + "\": (-?[0-9.]+)"))) return -1;
    return std::stod(found[1]);
}

// What the server sent the page (its descriptions and candidates, as the
// result line carries them): DTLS-SRTP on the secure profile with our
// fingerprint, its connection line and host candidate naming the address
// of the family given; never the unspecified address. The text of the
// server's part is returned for further checks.
std::string expect_dtls_srtp_towards(const std::string& result, const std::string& family,
                                     const std::string& address)
{
    const size_t at = result.find("\"server\": ");
    EXPECT_NE(at, std::string::npos) << result;
    if (at == std::string::npos) return std::string();
    const std::string server = result.substr(at);
    EXPECT_NE(server.find("m=audio "), std::string::npos) << server;
    EXPECT_EQ(server.find(" RTP/AVP "), std::string::npos) << server;
    EXPECT_NE(server.find(" UDP/TLS/RTP/SAVPF "), std::string::npos) << server;
    EXPECT_TRUE(std::regex_search(server, std::regex("a=fingerprint:sha-256 ([0-9A-F]{2}:){31}[0-9A-F]{2}")))
        << server;
    EXPECT_NE(server.find("c=IN " + family + " " + address + "\\r\\n"), std::string::npos) << server;
    EXPECT_NE(server.find(" " + address + " "), std::string::npos) << server;
    const std::string address_form = family == "IP6" ? "[0-9a-f:]+" : "[0-9.]+";
    EXPECT_TRUE(std::regex_search(server, std::regex("candidate:[^\"]* " + address_form + " [0-9]+ typ host")))
        << server;
    for (const char* unspecified : {"0.0.0.0", " :: ", "IP6 ::\\r"})
        EXPECT_EQ(server.find(unspecified), std::string::npos) << server;
    return server;
}

// The page on this host reached the server on loopback, where browsers
// gather no candidates, so it is given the host's interface address (the
// namespace's one), never a loopback one.
void expect_dtls_srtp_towards_the_host(const std::string& result, const std::string& address)
{
    const std::string server = expect_dtls_srtp_towards(result, "IP4", address);
    for (const char* unreachable : {"127.0.0.1", "::1"})
        EXPECT_EQ(server.find(unreachable), std::string::npos) << server;
}

// What the page reported of one call from Chromium as 40 to baresip 41
// (the "result" line of the browser script), with the server and 41
// started; the screenshots are left in the build folder. Empty, with a
// test failure, when the script said nothing.
std::string browser_calls_41(browser_call& test)
{
    // localhost is a secure context, where the page may use the microphone;
    // the test domain carries it as an alias.
    const std::string screenshots = (std::filesystem::path(VANTREL_BINARY).parent_path() / "browser_phone").string();
    for (const char* suffix : {"-in-call.png", "-after.png", "-unanswered.png", "-error.png"})
        std::filesystem::remove(screenshots + suffix);
    const std::string script = std::string(VANTREL_SOURCE_DIR) + "/tests/wiring/browser_phone_call.py";
    const std::string output = test.in_namespace(
        "env HOME=" + test.folder() + " timeout 150 /usr/bin/python3 " + script + " http://localhost:8080 40 web40-pw 41 " +
        test.tone(1000, 48000) + " " + screenshots + " 8 2>&1");
    const size_t at = output.find("result ");
    EXPECT_NE(at, std::string::npos) << output;
    EXPECT_TRUE(std::filesystem::exists(screenshots + "-in-call.png")) << output;
    return at == std::string::npos ? std::string() : output.substr(at);
}

// The whole call: the browser registers, its INVITE reaches 41, which
// answers; ICE connects to the server's media port, Chromium's DTLS
// handshake keys SRTP both ways, each side hears the other's tone; the page
// hangs up and closes, and the browser's registration goes with it.
TEST_F(browser_call, chromium_as_40_talks_with_baresip_41_over_dtls_srtp)
{
    REQUIRE_PEER("chromium");
    REQUIRE_PEER("chromedriver");
    REQUIRE_PEER("baresip");
    REQUIRE_PEER("sox");
    ASSERT_TRUE(add_media_interface());
    // No routing list: the browser is given the address its WebSocket
    // reached.
    ASSERT_TRUE(start_server("", false)) << read_text(pbx.log);
    const std::string recordings = (pbx.folder.folder / "recordings41").string();
    ASSERT_TRUE(start_callee(recordings)) << read_text(pbx.folder.folder / "baresip41.txt");
    const std::string result = browser_calls_41(*this);
    ASSERT_NE(result.find("\"answered\": true"), std::string::npos) << result << read_text(pbx.log);
    EXPECT_NE(result.find("ice connected"), std::string::npos) << result;
    std::printf("browser call: %s\n", result.substr(0, result.find(", \"trace\"")).c_str());

    // The page heard 41's 440 Hz and counted SRTP both ways.
    EXPECT_NEAR(json_number(result, "peak_hz"), 440, 30) << result << read_text(pbx.log);
    EXPECT_NE(result.find("\"srtp\": true"), std::string::npos) << result;
    EXPECT_GT(json_number(result, "inbound"), 50) << result;
    EXPECT_GT(json_number(result, "outbound"), 50) << result;
    expect_dtls_srtp_towards_the_host(result, media_address);
    // The in-call view names whom the page called.
    EXPECT_TRUE(std::regex_search(result, std::regex("\"party\": \"Called: [^\"]*41"))) << result;

    // 41 heard the browser's 1 kHz.
    std::string heard;
    for (const auto& entry : std::filesystem::directory_iterator(recordings))
        if (entry.path().string().find("-dec.wav") != std::string::npos) heard = entry.path().string();
    ASSERT_FALSE(heard.empty());
    const std::string stat = command_output("sox " + heard + " -n trim 1 3 stat 2>&1");
    std::smatch frequency;
    ASSERT_TRUE(std::regex_search(stat, frequency, std::regex("Rough\\s+frequency:\\s+([0-9]+)"))) << stat;
    EXPECT_NEAR(std::stod(frequency[1]), 1000, 100) << stat;

    // The browser is gone: so is its registration.
    EXPECT_TRUE(wait_until([&] { return browser_registrations() == 0; }, seconds(10), milliseconds(100)))
        << read_text(pbx.log);
}

// The page's figures of a call: answered, ICE and SRTP up, packets both
// ways, and the far end's tone heard.
void expect_heard(const std::string& result, int frequency)
{
    EXPECT_NE(result.find("\"answered\": true"), std::string::npos) << result;
    EXPECT_NE(result.find("ice connected"), std::string::npos) << result;
    EXPECT_NE(result.find("\"srtp\": true"), std::string::npos) << result;
    EXPECT_GT(json_number(result, "inbound"), 50) << result;
    EXPECT_GT(json_number(result, "outbound"), 50) << result;
    EXPECT_NEAR(json_number(result, "peak_hz"), frequency, 30) << result;
}

// 41 is a sipp registered by Digest that answers with plain RTP (PCMU,
// no direction line, no keys) and plays 440 Hz; no routing list is set.
// The page is answered with DTLS-SRTP towards the address its WebSocket
// reached, hears 440 Hz and counts packets both ways; what reaches sipp's
// media port carries the page's 1 kHz.
TEST_F(browser_call, chromium_as_40_talks_with_a_sipp_41_answering_plain_rtp)
{
    REQUIRE_PEER("chromium");
    REQUIRE_PEER("chromedriver");
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("sox");
    REQUIRE_PEER("dumpcap");
    ASSERT_TRUE(add_media_interface());
    ASSERT_TRUE(start_server("", false)) << read_text(pbx.log);
    ASSERT_TRUE(register_41("5092")) << read_text(pbx.folder.folder / "register41_out.txt");
    const std::string steps =
        "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", "41", "") +
        sipp_answer_in_dialog("200 OK", "41", sipp_pcmu_offer()) + "  <recv request=\"ACK\"/>\n" +
        "  <nop>\n    <action>\n      <exec rtp_stream=\"" + ulaw_tone(440) + ",-1,0\"/>\n    </action>\n  </nop>\n" +
        "  <recv request=\"BYE\"/>\n" + sipp_answer_last();
    const std::string file = write_scenario("answers41", steps);
    peer_process answering;
    ASSERT_TRUE(answering.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", file, "-t", "u1", "-i", "127.0.0.1",
                                 "-p", "5092", "-mi", "127.0.0.1", "-mp", "7100", "-m", "1", "-nostdin", "-timeout",
                                 "90s", "-timeout_error", "-trace_err", "-error_file",
                                 (pbx.folder.folder / "answers41_errors.txt").string()},
                                (pbx.folder.folder / "answers41_out.txt").string(),
                                (pbx.folder.folder / "answers41_err.txt").string()));
    peer_process capture;
    ASSERT_TRUE(start_capture(capture, "heard41", 7100));

    peer_process page;
    const std::string output = (pbx.folder.folder / "page_calls_sipp.txt").string();
    ASSERT_TRUE(start_page(page, "41", "browser_to_sipp", output));
    const std::string result = page_result(output);
    ASSERT_FALSE(result.empty()) << read_text(output) << read_text(pbx.log);
    expect_heard(result, 440);
    expect_dtls_srtp_towards_the_host(result, media_address);
    EXPECT_TRUE(std::regex_search(result, std::regex("\"party\": \"Called: [^\"]*41"))) << result;
    // The page's hang-up reached sipp, which answered it.
    EXPECT_EQ(exit_code(answering, seconds(30)), 0)
        << read_text(pbx.folder.folder / "answers41_errors.txt") << read_text(pbx.log);
    EXPECT_GT(captured_share(capture, "heard41", 7100, 1000), 0.5);
}

// The steps of a sipp caller until the call is answered and beyond: rings
// (180 or 183, any number), the caller-ID INFO answered whenever it comes,
// the 200 acknowledged, then the tone file played until the far end's BYE,
// which is answered.
std::string calls_until_the_far_end_hangs_up(const sipp_caller& caller, const std::string& tone)
{
    return caller.start() + "  <label id=\"1\"/>\n" + "  <recv response=\"180\" optional=\"true\" next=\"1\"/>\n" +
           "  <recv response=\"183\" optional=\"true\" next=\"1\"/>\n" +
           "  <recv request=\"INFO\" optional=\"true\" next=\"2\"/>\n" + sipp_recv(200) +
           caller.request("ACK", 2, true) + "  <nop>\n    <action>\n      <exec rtp_stream=\"" + tone +
           ",-1,0\"/>\n    </action>\n  </nop>\n" + "  <label id=\"3\"/>\n" +
           "  <recv request=\"INFO\" optional=\"true\" next=\"4\"/>\n" + "  <recv request=\"BYE\"/>\n" +
           sipp_answer_last() + "  <nop next=\"9\"/>\n" + "  <label id=\"2\"/>\n" + sipp_answer_last() +
           "  <nop next=\"1\"/>\n" + "  <label id=\"4\"/>\n" + sipp_answer_last() + "  <nop next=\"3\"/>\n" +
           "  <label id=\"9\"/>\n";
}

// 41, a sipp caller offering plain RTP and playing 440 Hz, calls 40, whose
// only phone is the page; no routing list is set. The page rings, shows
// the caller, answers, hears 440 Hz and hangs up; sipp's media port
// received the page's 1 kHz.
TEST_F(browser_call, a_sipp_caller_with_plain_rtp_and_the_answering_page_hear_each_other)
{
    REQUIRE_PEER("chromium");
    REQUIRE_PEER("chromedriver");
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("sox");
    REQUIRE_PEER("dumpcap");
    ASSERT_TRUE(add_media_interface());
    ASSERT_TRUE(start_server("", false)) << read_text(pbx.log);
    peer_process page;
    const std::string output = (pbx.folder.folder / "page_called_by_sipp.txt").string();
    ASSERT_TRUE(start_page(page, "answer", "sipp_to_browser", output));
    ASSERT_TRUE(wait_until([&] { return read_text(output).find("waiting") != std::string::npos; }, seconds(60),
                           milliseconds(200)))
        << read_text(output) << read_text(pbx.log);

    peer_process capture;
    ASSERT_TRUE(start_capture(capture, "heard_by_caller", 7000));
    const sipp_caller caller{"41", "40", sipp_pcmu_offer()};
    const std::string file = write_scenario("caller41", calls_until_the_far_end_hangs_up(caller, ulaw_tone(440)));
    peer_process calling;
    ASSERT_TRUE(calling.start({"ip", "netns", "exec", ns->name, "sipp", "127.0.0.1:5060", "-sf", file, "-t", "u1",
                               "-i", "127.0.0.1", "-p", "5072", "-mi", "127.0.0.1", "-mp", "7000", "-au", "41", "-ap",
                               "secret41-Zw", "-auth_uri", "40@pbx.example.test", "-s", "40", "-m", "1", "-nostdin",
                               // A caller-ID INFO between the steps is answered by sipp itself.
                               "-aa",
                               "-timeout", "90s", "-timeout_error", "-trace_err", "-error_file",
                               (pbx.folder.folder / "caller41_errors.txt").string()},
                              (pbx.folder.folder / "caller41_out.txt").string(),
                              (pbx.folder.folder / "caller41_err.txt").string()));

    const std::string result = page_result(output);
    ASSERT_FALSE(result.empty()) << read_text(output) << read_text(pbx.log);
    EXPECT_NE(result.find("\"rang\": true"), std::string::npos) << result;
    EXPECT_TRUE(std::regex_search(result, std::regex("\"party\": \"Caller: [^\"]*41"))) << result;
    expect_heard(result, 440);
    expect_dtls_srtp_towards_the_host(result, media_address);
    EXPECT_EQ(exit_code(calling, seconds(30)), 0)
        << read_text(pbx.folder.folder / "caller41_errors.txt") << read_text(pbx.log);
    EXPECT_GT(captured_share(capture, "heard_by_caller", 7000, 1000), 0.5);
}

// A host whose only IPv4 address is loopback, and whose one interface
// beside it (a veth end) has an IPv6 address alone. Chromium is let gather
// loopback candidates. A page that reached the server at 127.0.0.1 is
// offered that address, there being no other IPv4 address; a page that
// reached it over IPv6 is offered the IPv6 address it reached. Either way
// 41, a sipp answering plain RTP with 440 Hz, and the page hear each other:
// the page counts SRTP both ways and finds 440 Hz, and what reaches sipp's
// media port carries the page's 1 kHz.
TEST_F(browser_call, without_an_ipv4_address_but_loopback_the_page_talks_over_loopback_or_ipv6)
{
    REQUIRE_PEER("chromium");
    REQUIRE_PEER("chromedriver");
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("sox");
    REQUIRE_PEER("dumpcap");
    // The suite's namespace may still hold the IPv4 interface of an earlier
    // test, which the next one makes again; this test's own goes with it.
    ns->run("sh -c 'ip link del wrtc0 2>/dev/null; ip link add wrtc6 type veth peer name wrtc7 2>/dev/null; "
            "ip -6 addr add fd77::1/64 dev wrtc6 nodad 2>/dev/null; ip link set wrtc7 up; ip link set wrtc6 up'");
    struct interface_removal {
        browser_call& test;
        ~interface_removal() { test.in_namespace("ip link del wrtc6"); }
    } removal{*this};
    ASSERT_NE(in_namespace("ip -o -6 addr show dev wrtc6").find("fd77::1/64"), std::string::npos);
    ASSERT_EQ(in_namespace("ip -o -4 addr show scope global"), "");
    ASSERT_TRUE(start_server("", false)) << read_text(pbx.log);
    ASSERT_TRUE(register_41("5092")) << read_text(pbx.folder.folder / "register41_out.txt");

    struct loopback_case {
        const char* base;
        const char* family;
        const char* address;
        const char* name;
    };
    const loopback_case cases[] = {
        {"http://127.0.0.1:8080", "IP4", "127.0.0.1", "loopback4"},
        {"http://[fd77::1]:8080", "IP6", "fd77::1", "ipv6"},
    };
    for (const loopback_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string steps =
            "  <recv request=\"INVITE\"/>\n" + sipp_answer_in_dialog("180 Ringing", "41", "") +
            sipp_answer_in_dialog("200 OK", "41", sipp_pcmu_offer()) + "  <recv request=\"ACK\"/>\n" +
            "  <nop>\n    <action>\n      <exec rtp_stream=\"" + ulaw_tone(440) + ",-1,0\"/>\n    </action>\n  </nop>\n" +
            "  <recv request=\"BYE\"/>\n" + sipp_answer_last();
        const std::string file = write_scenario(std::string("answers41_") + c.name, steps);
        const std::string errors = (pbx.folder.folder / (std::string(c.name) + "_errors.txt")).string();
        peer_process answering;
        ASSERT_TRUE(answering.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", file, "-t", "u1", "-i",
                                     "127.0.0.1", "-p", "5092", "-mi", "127.0.0.1", "-mp", "7100", "-m", "1",
                                     "-nostdin", "-timeout", "90s", "-timeout_error", "-trace_err", "-error_file",
                                     errors},
                                    (pbx.folder.folder / (std::string(c.name) + "_sipp_out.txt")).string(),
                                    (pbx.folder.folder / (std::string(c.name) + "_sipp_err.txt")).string()));
        peer_process capture;
        const std::string heard = std::string("heard41_") + c.name;
        ASSERT_TRUE(start_capture(capture, heard, 7100));

        peer_process page;
        const std::string output = (pbx.folder.folder / (std::string("page_") + c.name + ".txt")).string();
        ASSERT_TRUE(start_page(page, "41", std::string("browser_") + c.name, output, c.base, true));
        const std::string result = page_result(output);
        ASSERT_FALSE(result.empty()) << read_text(output) << read_text(pbx.log);
        expect_heard(result, 440);
        expect_dtls_srtp_towards(result, c.family, c.address);
        EXPECT_EQ(exit_code(answering, seconds(30)), 0) << read_text(errors) << read_text(pbx.log);
        EXPECT_GT(captured_share(capture, heard, 7100, 1000), 0.5);
    }
}

// baresip 41 (plain RTP, 440 Hz, recording what it hears) dials 40, whose
// only phone is the page; no routing list is set. The page answers and
// hears 440 Hz; baresip's recording holds the page's 1 kHz.
TEST_F(browser_call, baresip_41_calls_the_page_and_each_hears_the_other)
{
    REQUIRE_PEER("chromium");
    REQUIRE_PEER("chromedriver");
    REQUIRE_PEER("baresip");
    REQUIRE_PEER("sox");
    REQUIRE_PEER("socat");
    ASSERT_TRUE(add_media_interface());
    ASSERT_TRUE(start_server("", false)) << read_text(pbx.log);
    const std::string recordings = (pbx.folder.folder / "recordings41").string();
    std::filesystem::create_directories(recordings);
    ASSERT_TRUE(start_phone(callee, "41", "secret41-Zw", "5091", 440,
                            "module sndfile.so\nsnd_path " + recordings +
                                "\nmodule ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:4446\n"))
        << read_text(phone_output_file("41"));
    peer_process page;
    const std::string output = (pbx.folder.folder / "page_called_by_baresip.txt").string();
    ASSERT_TRUE(start_page(page, "answer", "baresip_to_browser", output));
    ASSERT_TRUE(wait_until([&] { return read_text(output).find("waiting") != std::string::npos; }, seconds(60),
                           milliseconds(200)))
        << read_text(output) << read_text(pbx.log);
    const std::string dial = R"({"command":"dial","params":"sip:40@pbx.example.test"})";
    const std::string netstring = std::to_string(dial.size()) + ":" + dial + ",";
    ASSERT_EQ(std::system(("printf '%s' '" + netstring + "' | ip netns exec " + ns->name +
                           " socat -t 1 - TCP:127.0.0.1:4446 >/dev/null 2>&1")
                              .c_str()),
              0);

    const std::string result = page_result(output);
    ASSERT_FALSE(result.empty()) << read_text(output) << read_text(pbx.log);
    EXPECT_NE(result.find("\"rang\": true"), std::string::npos) << result;
    expect_heard(result, 440);
    expect_dtls_srtp_towards_the_host(result, media_address);

    // baresip heard the page's 1 kHz.
    std::filesystem::path heard;
    ASSERT_TRUE(wait_until(
        [&] {
            for (const auto& entry : std::filesystem::directory_iterator(recordings))
                if (entry.path().string().find("-dec.wav") != std::string::npos) heard = entry.path();
            return !heard.empty() && std::filesystem::file_size(heard) > 16000 * 3;
        },
        seconds(20), milliseconds(200)))
        << read_text(phone_output_file("41"));
    EXPECT_GT(sox_spectrum(heard).share_near(1000, 30), 0.5);
}

// A public call page whose line code is not its trunk's starts no call,
// and each try counts against the page's address like a failed login:
// after as many as the black list allows, the address gets no page at all.
TEST_F(browser_call, a_wrong_line_code_is_refused_and_counted_against_the_address)
{
    REQUIRE_PEER("/usr/bin/python3");
    ASSERT_EQ(std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null"), 0);
    const std::string uuid = "5f0c3a7e-page-trunk";
    more_rows = [uuid](const std::filesystem::path& dir) {
        write_table_rows(dir, "trunks",
                         {"<row><name>Sales</name><domain>1</domain><uuid>" + uuid +
                          "</uuid><wrtc_dest_number>41</wrtc_dest_number></row>"});
    };
    ASSERT_TRUE(start_server("<blacklist_attempts>2</blacklist_attempts>")) << read_text(pbx.log);
    const std::string right = command_output("printf %s " + uuid + " | md5sum").substr(0, 8);
    const std::string wrong = right == "00000000" ? "11111111" : "00000000";
    const auto page_calls = [&](const std::string& line, const std::string& caller, int tries) {
        return ns->run("timeout 60 /usr/bin/python3 " + std::string(VANTREL_SOURCE_DIR) +
                       "/tests/wiring/websocket_clients.py 8080 page_calls 1 1 " + line + " " + caller + " " +
                       std::to_string(tries) + " 2>&1");
    };
    // The right code: the call goes to the engine, and counts nothing.
    std::string output = page_calls(right, "Rightful", 1);
    EXPECT_NE(output.find("after 200"), std::string::npos) << output;
    EXPECT_TRUE(wait_until([&] { return read_text(pbx.log).find("Rightful 0") != std::string::npos; }, seconds(10),
                           milliseconds(100)))
        << read_text(pbx.log);

    output = page_calls(wrong, "Guess", 3);
    EXPECT_NE(output.find("before 200"), std::string::npos) << output;
    EXPECT_NE(output.find("after refused"), std::string::npos) << output << read_text(pbx.log);
    // No try became a call.
    EXPECT_EQ(read_text(pbx.log).find("Guess "), std::string::npos);
}

// The packets the server logged as received from browsers (over their
// WebSocket, "SIP Rx tls:"), each as its lines without the log's margin.
std::vector<std::vector<std::string>> browser_packets(const std::string& log)
{
    std::vector<std::vector<std::string>> packets;
    for (size_t at = log.find("SIP Rx tls:"); at != std::string::npos; at = log.find("SIP Rx tls:", at + 1)) {
        std::vector<std::string> lines;
        size_t line = log.find('\n', at);
        while (line != std::string::npos && log.compare(line + 1, 4, "  | ") == 0) {
            const size_t end = log.find('\n', line + 1);
            std::string text = log.substr(line + 5, (end == std::string::npos ? log.size() : end) - line - 5);
            if (!text.empty() && text.back() == '\r') text.pop_back();
            lines.push_back(text);
            line = end;
        }
        if (!lines.empty()) packets.push_back(lines);
    }
    return packets;
}

// The browser's 200 to the server's request of that method: it must carry
// the request's own Via (the server's branch, 32 hex digits) and CSeq
// number back. Empty when there is none.
std::string browser_answer_to(const std::string& log, const std::string& method)
{
    for (const std::vector<std::string>& lines : browser_packets(log)) {
        if (lines[0] != "SIP/2.0 200 Ok") continue;
        for (const std::string& line : lines)
            if (line.rfind("CSeq: ", 0) == 0 && line.size() > method.size() &&
                line.compare(line.size() - method.size() - 1, std::string::npos, " " + method) == 0) {
                std::string text;
                for (const std::string& part : lines) text += part + "\n";
                return text;
            }
    }
    return std::string();
}

// 41, a sipp caller, calls 40, whose only phone is the browser: the page
// rings, its answer key takes the call, ICE and DTLS-SRTP come up with the
// server, and 41's BYE ends the call on the page.
TEST_F(browser_call, a_sipp_caller_reaches_the_browser_which_rings_and_answers)
{
    REQUIRE_PEER("chromium");
    REQUIRE_PEER("chromedriver");
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("sox");
    ASSERT_TRUE(add_media_interface());
    ASSERT_TRUE(start_server()) << read_text(pbx.log);

    const std::string screenshots = (std::filesystem::path(VANTREL_BINARY).parent_path() / "browser_called").string();
    for (const char* suffix : {"-ringing.png", "-in-call.png", "-after.png", "-unanswered.png", "-error.png"})
        std::filesystem::remove(screenshots + suffix);
    const std::string page_output = (pbx.folder.folder / "called_page.txt").string();
    peer_process page;
    ASSERT_TRUE(page.start({"ip", "netns", "exec", ns->name, "env", "HOME=" + folder(), "timeout", "150",
                            "/usr/bin/python3", std::string(VANTREL_SOURCE_DIR) + "/tests/wiring/browser_phone_call.py",
                            "http://localhost:8080", "40", "web40-pw", "answer", tone(1000, 48000), screenshots, "20"},
                           page_output, page_output));
    // The page has signed in, and the server pushed 40 as registered.
    ASSERT_TRUE(wait_until([&] { return read_text(page_output).find("waiting") != std::string::npos; }, seconds(60),
                           milliseconds(200)))
        << read_text(page_output) << read_text(pbx.log);
    EXPECT_TRUE(wait_until([&] { return browser_registrations() == 1; }, seconds(10), milliseconds(100)));

    const sipp_caller caller{"41", "40", sipp_pcmu_offer()};
    // The page rings (180, or 183 with the ring-back tone, in either
    // order) and answers; the answer tells the caller whom it reached, so
    // no caller-ID update follows in the confirmed dialog.
    const std::string steps = caller.start() + sipp_recv(180, true) + sipp_recv(183, true) +
                              sipp_recv(180, true) + sipp_recv(183, true) + sipp_recv(200) +
                              caller.request("ACK", 2, true) + "  <pause milliseconds=\"3000\"/>\n" +
                              caller.request("BYE", 3, true) + sipp_recv(200);
    const std::string file = (pbx.folder.folder / "caller41.xml").string();
    write_text(file, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"call\">\n" + steps +
                         "</scenario>\n");
    const std::string command = "timeout 60 ip netns exec " + ns->name + " sipp 127.0.0.1:5060 -sf " + file +
                                " -t u1 -i 127.0.0.1 -p 5072 -mi 127.0.0.1 -mp 7000 -au 41 -ap secret41-Zw "
                                "-auth_uri 40@pbx.example.test -s 40 -m 1 -nostdin -timeout 50s -timeout_error "
                                "-trace_err -error_file " + (pbx.folder.folder / "caller_errors.txt").string() +
                                " >" + (pbx.folder.folder / "caller_out.txt").string() + " 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << read_text(pbx.folder.folder / "caller_errors.txt") << read_text(pbx.log);

    ASSERT_TRUE(wait_until([&] { return read_text(page_output).find("result ") != std::string::npos; }, seconds(60),
                           milliseconds(200)))
        << read_text(page_output);
    const std::string result = read_text(page_output);
    EXPECT_NE(result.find("\"rang\": true"), std::string::npos) << result;
    // The page shows who calls: 41's name and number.
    EXPECT_NE(result.find("\"caller\": \"Carl Dahl (41)\""), std::string::npos) << result;
    EXPECT_NE(result.find("\"answered\": true"), std::string::npos) << result << read_text(pbx.log);
    EXPECT_NE(result.find("ice connected"), std::string::npos) << result;
    EXPECT_TRUE(std::filesystem::exists(screenshots + "-ringing.png")) << result;
    // The page has closed: its binding is gone.
    EXPECT_TRUE(wait_until([&] { return browser_registrations() == 0; }, seconds(10), milliseconds(100)))
        << read_text(pbx.log);
    page.stop(SIGKILL);

    // What the server sent the browser went up its WebSocket numbered and
    // with the server's Via, which the browser's answers carry back: the
    // PRACK of its reliable 180 and the BYE of 41's hang-up were answered
    // through the socket, and its answers to the INVITE name a real CSeq.
    const std::string log = read_text(pbx.log);
    const std::regex ours("(^|\n)Via: SIP/2\\.0/TLS [^\n]*;branch=z9hG4bK-[0-9a-z]{32};rport\n");
    const std::regex numbered("\nCSeq: [1-9][0-9]* (PRACK|BYE|INVITE)\n");
    for (const char* method : {"PRACK", "BYE", "INVITE"}) {
        SCOPED_TRACE(method);
        const std::string answer = browser_answer_to(log, method);
        ASSERT_FALSE(answer.empty()) << log;
        EXPECT_TRUE(std::regex_search(answer, ours)) << answer;
        EXPECT_TRUE(std::regex_search(answer, numbered)) << answer;
    }
}

// The answering side of 41, a sipp on its registered contact, for each
// call it is given: rings, answers with PCMU, talks a moment and hangs up,
// and the BYE must be answered. The BYE goes from 41's side of the dialog:
// its From is the INVITE's To with 41's tag, its To the INVITE's From,
// its target the INVITE's Contact (the ACK before it has none).
std::string answers_then_hangs_up()
{
    return "  <recv request=\"INVITE\">\n    <action>\n"
           "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" check_it=\"true\" assign_to=\"caller\"/>\n"
           "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"To:\" check_it=\"true\" assign_to=\"called\"/>\n"
           "      <ereg regexp=\"&lt;(sip:[^&gt;]*)&gt;\" search_in=\"hdr\" header=\"Contact:\" check_it=\"true\" "
           "assign_to=\"contact_header,contact\"/>\n"
           "    </action>\n  </recv>\n  <Reference variables=\"contact_header\"/>\n" +
           sipp_answer_in_dialog("180 Ringing", "41", "") + sipp_answer_in_dialog("200 OK", "41", sipp_pcmu_offer()) +
           "  <recv request=\"ACK\"/>\n  <pause milliseconds=\"1500\"/>\n" +
           sipp_callee_bye("[$contact]", "[$called]") + sipp_recv(200);
}

// The public call page of "Sales", a browser trunk whose destination is 41,
// calls from headless Chromium and reaches 41, a sipp UAS. 41 hangs up
// each call: the page answers the BYE (sipp insists on the 200), goes back
// to idle by itself, and its second call reaches 41 as well.
TEST_F(browser_call, the_public_page_reaches_its_trunks_destination_and_calls_again_after_the_far_end_hangs_up)
{
    REQUIRE_PEER("chromium");
    REQUIRE_PEER("chromedriver");
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("sox");
    ASSERT_TRUE(add_media_interface());
    const std::string uuid = "9d41c7aa-sales-page";
    more_rows = [uuid](const std::filesystem::path& dir) {
        write_table_rows(dir, "trunks",
                         {"<row><name>Sales</name><type>wrtc</type><domain>1</domain><uuid>" + uuid +
                          "</uuid><wrtc_dest_number>41</wrtc_dest_number><wrtc_dest_name>Sales desk</wrtc_dest_name>"
                          "</row>"});
    };
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    ASSERT_TRUE(register_41("5092")) << read_text(pbx.folder.folder / "register41_out.txt");
    peer_process desk;
    const std::string desk_file = write_scenario("desk41", answers_then_hangs_up());
    ASSERT_TRUE(desk.start({"ip", "netns", "exec", ns->name, "sipp", "-sf", desk_file, "-t", "u1", "-i", "127.0.0.1",
                            "-p", "5092", "-mi", "127.0.0.1", "-mp", "7100", "-m", "2", "-nostdin", "-timeout", "90s",
                            "-timeout_error", "-trace_err", "-error_file",
                            (pbx.folder.folder / "desk41_errors.txt").string()},
                           (pbx.folder.folder / "desk41_out.txt").string(),
                           (pbx.folder.folder / "desk41_err.txt").string()));

    const std::string line = command_output("printf %s " + uuid + " | md5sum").substr(0, 8);
    const std::string screenshots = (std::filesystem::path(VANTREL_BINARY).parent_path() / "public_page").string();
    for (const char* suffix : {"-in-call-1.png", "-in-call-2.png", "-after-1.png", "-after-2.png", "-unanswered.png",
                               "-error.png"})
        std::filesystem::remove(screenshots + suffix);
    const std::string output = in_namespace(
        "env HOME=" + folder() + " timeout 150 /usr/bin/python3 " + std::string(VANTREL_SOURCE_DIR) +
        "/tests/wiring/browser_phone_call.py http://localhost:8080 page 'domain=1&trunk=1&line=" + line +
        "' Visitor " + tone(1000, 48000) + " " + screenshots + " 20 2>&1");
    const size_t at = output.find("result ");
    ASSERT_NE(at, std::string::npos) << output;
    const std::string result = output.substr(at);
    // Both calls answered, each ended by 41 and seen so on the page.
    EXPECT_EQ(count_of(result, "\"answered\": true"), 2) << result << read_text(pbx.log);
    EXPECT_EQ(count_of(result, "\"ended_by_far_end\": true"), 2) << result;
    EXPECT_TRUE(std::filesystem::exists(screenshots + "-in-call-1.png")) << result;
    // 41 got its 200 for both BYEs; the visitor's name reached it.
    EXPECT_EQ(exit_code(desk, seconds(30)), 0)
        << read_text(pbx.folder.folder / "desk41_errors.txt") << read_text(pbx.folder.folder / "desk41_out.txt");
    EXPECT_NE(read_text(pbx.log).find("Visitor"), std::string::npos);
}

// The page calls a number nobody has: the server refuses the call (404).
// The page shows the call failed and confirms nothing: no BYE came, and a
// 200 for one would answer a request nobody sent.
TEST_F(browser_call, a_refused_call_fails_on_the_page_without_a_confirmation)
{
    REQUIRE_PEER("chromium");
    REQUIRE_PEER("chromedriver");
    REQUIRE_PEER("sox");
    ASSERT_TRUE(add_media_interface());
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    const std::string screenshots = (std::filesystem::path(VANTREL_BINARY).parent_path() / "browser_refused").string();
    for (const char* suffix : {"-in-call.png", "-after.png", "-unanswered.png", "-error.png"})
        std::filesystem::remove(screenshots + suffix);
    const std::string output = in_namespace(
        "env HOME=" + folder() + " timeout 150 /usr/bin/python3 " + std::string(VANTREL_SOURCE_DIR) +
        "/tests/wiring/browser_phone_call.py http://localhost:8080 40 web40-pw 999 " + tone(1000, 48000) + " " +
        screenshots + " 8 2>&1");
    const size_t at = output.find("result ");
    ASSERT_NE(at, std::string::npos) << output;
    const std::string result = output.substr(at);
    EXPECT_NE(result.find("\"answered\": false"), std::string::npos) << result;
    EXPECT_NE(result.find("\"shown\": \"unreached\""), std::string::npos) << result;
    EXPECT_NE(result.find("call failed 404"), std::string::npos) << result << read_text(pbx.log);
    EXPECT_EQ(result.find("sent bye-response"), std::string::npos) << result;
    EXPECT_TRUE(std::filesystem::exists(screenshots + "-unanswered.png")) << result;
}

// Click to call from the signed-in user's page: remote_call.htm with the
// session's cookie rings 40's own phone (baresip, answering at once) and
// then 41 (baresip, answering too). The cookie alone, as a page of another
// site would send it, is refused and starts nothing: 40 is called once.
TEST_F(browser_call, remote_call_with_the_sessions_token_rings_40_then_41)
{
    REQUIRE_PEER("baresip");
    REQUIRE_PEER("sox");
    ASSERT_EQ(std::system("/usr/bin/python3 -c 'import websockets' 2>/dev/null"), 0);
    ASSERT_TRUE(start_server()) << read_text(pbx.log);
    ASSERT_TRUE(start_phone(first_party, "40", "secret40-Xq", "5094", 1000)) << read_text(phone_output_file("40"));
    ASSERT_TRUE(start_phone(callee, "41", "secret41-Zw", "5091", 440)) << read_text(phone_output_file("41"));

    const std::string output = in_namespace("timeout 60 /usr/bin/python3 " + std::string(VANTREL_SOURCE_DIR) +
                                            "/tests/wiring/websocket_clients.py 8080 click_call 2>&1");
    EXPECT_NE(output.find("without_token 401"), std::string::npos) << output;
    ASSERT_NE(output.find("with_token 200"), std::string::npos) << output << read_text(pbx.log);

    const auto established = [&](const std::string& extension) {
        return read_text(phone_output_file(extension)).find("established") != std::string::npos;
    };
    ASSERT_TRUE(wait_until([&] { return established("40"); }, seconds(15), milliseconds(100)))
        << read_text(phone_output_file("40")) << read_text(pbx.log);
    ASSERT_TRUE(wait_until([&] { return established("41"); }, seconds(15), milliseconds(100)))
        << read_text(phone_output_file("41")) << read_text(pbx.log);
    EXPECT_EQ(count_of(read_text(phone_output_file("40")), "answering call"), 1) << read_text(phone_output_file("40"));
    EXPECT_EQ(count_of(read_text(phone_output_file("41")), "answering call"), 1) << read_text(phone_output_file("41"));
    // 41 is called in 40's name.
    EXPECT_NE(read_text(phone_output_file("41")).find("from sip:40@pbx.example.test"), std::string::npos)
        << read_text(phone_output_file("41"));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
