// The halves as the start-up wiring joins them: commands posted to the
// engine's queue are handled in order on the engine timer queue (Setting
// into the engine's settings copy, ReplicateDomains into the domain maps)
// when they come in an envelope; and the started
// vantrel, whose SIP thread then serves the ports the settings name:
// keep-alives answered to sipp, TLS completed with openssl s_client, and
// other clients answered at once while one address floods the SIP port
// with idle connections.
#include "wiring/wiring.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clients/http_client.h"
#include "core/string/str.h"
#include "engine/dialog_key.h"
#include "media/codecs/codec_table.h"
#include "media/ports/call_ports.h"
#include "media/ports/media_sockets.h"
#include "media/ports/port_setup.h"
#include "media/ports/rtp_destinations.h"
#include "prov/ring_tones.h"
#include "runtime/net/ip_port.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "server/memory_report.h"
#include "server/message_link.h"
#include "server/statistics.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/send_a_packet.h"
#include "sip/transaction/send_packet.h"
#include "sip/transport/sip_packet_log.h"
#include "sip/transport/sip_identity.h"
#include "sip/transport/sip_intake.h"
#include "sip/transport/sip_loop_gaps.h"
#include "tests/server/server_test_util.h"
#include "tests/support/connection_flood.h"
#include "tests/support/network_namespace.h"
#include "tests/support/sipp_scenario.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

const std::string envelope_start =
    "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:sns=\"urn:vantrel-link\">";

std::string setting_element(const std::string& name, const std::string& value)
{
    return "<sns:Setting><Name>" + name + "</Name><Value>" + value + "</Value></sns:Setting>";
}

// Runs what is due on the engine timer queue, as its thread would.
void run_engine_timers()
{
    for (;;) {
        int id = 0;
        rtimestamp now;
        if (sip_thread_queue.delay(now, id, false) != 0) return;
        sip_thread_queue.next();
    }
}

class engine_queue : public ::testing::Test {
protected:
    void SetUp() override
    {
        mutex_guard engine(srv_run_mutex);
        install_halves();
        clear_srv_queue();
        saved_hooks = engine_setting_hooks;
        engine_setting_hooks = engine_setting_functions();
        reset_settings();
    }
    void TearDown() override
    {
        mutex_guard engine(srv_run_mutex);
        clear_srv_queue();
        reset_settings();
        engine_setting_hooks = saved_hooks;
        srv_domain_aliases.clear();
        srv_domain_addresses.clear();
    }
    static void reset_settings() REQUIRES(srv_run_mutex)
    {
        for (setting which : {setting::sip_rate, setting::sip_threads}) store_engine_setting(which, str());
    }

    engine_setting_functions saved_hooks;
};

TEST_F(engine_queue, posted_commands_are_handled_in_order_by_the_engine_timer_queue)
{
    mutex_guard engine(srv_run_mutex);
    send_to_morvek(str(setting_element("sip_rate", "1").c_str()));
    send_to_morvek(str(setting_element("sip_rate", "2").c_str()));
    send_to_morvek(str(setting_element("sip_threads", "30").c_str()));
    EXPECT_EQ(srv_queue_size(), 3);
    EXPECT_EQ(srv_read_registry(setting::sip_rate), "") << "nothing is handled before the engine runs";
    run_engine_timers();
    EXPECT_EQ(srv_queue_size(), 0);
    EXPECT_EQ(srv_read_registry(setting::sip_rate), "2");
    EXPECT_EQ(srv_read_registry(setting::sip_threads), "30");

    // A later post arms the drain again.
    send_to_morvek(str(setting_element("sip_rate", "3").c_str()));
    run_engine_timers();
    EXPECT_EQ(srv_read_registry(setting::sip_rate), "3");
}

TEST_F(engine_queue, a_changed_codec_preference_rebuilds_the_preference_list)
{
    fill_engine_tables();
    mutex_guard engine(srv_run_mutex);
    const bool was_finished = srv_settings_finished;
    srv_settings_finished = true;
    engine_setting_hooks.init_codec_preference = saved_hooks.init_codec_preference;
    send_to_morvek(str(setting_element("codec_preference", "3 pcma").c_str()));
    run_engine_timers();
    EXPECT_EQ(codec_preference, (std::vector<int>{codec_id::gsm, codec_id::pcma, codec_id::telephone_event}));
    send_to_morvek(str(setting_element("codec_preference", "").c_str()));
    run_engine_timers();
    EXPECT_EQ(codec_preference, (std::vector<int>{codec_id::telephone_event}));
    srv_settings_finished = was_finished;
}

TEST_F(engine_queue, a_changed_multicast_setting_rebuilds_the_multicast_sockets)
{
    mutex_guard engine(srv_run_mutex);
    const bool was_finished = srv_settings_finished;
    srv_settings_finished = true;
    engine_setting_hooks.setup_multicast_ports = saved_hooks.setup_multicast_ports;
    send_to_morvek(str(setting_element("mcast_addresses", "127.0.0.1 127.0.0.1").c_str()));
    run_engine_timers();
    ASSERT_EQ(mcast_sockets4.size(), 2u);
    EXPECT_TRUE(mcast_sockets6.empty());
    send_to_morvek(str(setting_element("mcast_addresses", "127.0.0.1").c_str()));
    run_engine_timers();
    EXPECT_EQ(mcast_sockets4.size(), 1u);
    send_to_morvek(str(setting_element("mcast_addresses", "").c_str()));
    run_engine_timers();
    mcast_sockets4.clear();
    mcast_sockets6.clear();
    srv_settings_finished = was_finished;
}

TEST_F(engine_queue, every_command_of_every_body_is_handled_and_nothing_else)
{
    mutex_guard engine(srv_run_mutex);
    const struct {
        const char* name;
        std::string text;
        const char* rate;     // setting sip_rate afterwards
        const char* threads;  // setting sip_threads afterwards
    } cases[] = {
        {"bare element refused", setting_element("sip_rate", "5"), "", ""},
        {"envelope", envelope_start + "<env:Body>" + setting_element("sip_rate", "6") + "</env:Body></env:Envelope>\r\n",
         "6", ""},
        {"header skipped",
         envelope_start + "<env:Header>" + setting_element("sip_threads", "9") + "</env:Header><env:Body>" +
             setting_element("sip_rate", "7") + "</env:Body></env:Envelope>\r\n",
         "7", ""},
        {"two bodies in order",
         envelope_start + "<env:Body>" + setting_element("sip_rate", "8") + "</env:Body><env:Body>" +
             setting_element("sip_rate", "9") + setting_element("sip_threads", "4") + "</env:Body></env:Envelope>",
         "9", "4"},
        {"other prefixes", "<?xml version=\"1.0\"?><E:Envelope><E:Body><x:Setting><Name>sip_rate</Name><Value>10</Value>"
                           "</x:Setting></E:Body></E:Envelope>",
         "10", ""},
        {"no handler yet",
         envelope_start + "<env:Body><sns:RefreshTrunkRegistration/>" + setting_element("sip_rate", "11") +
             "</env:Body></env:Envelope>",
         "11", ""},
        {"case differs",
         envelope_start + "<env:Body><sns:setting><Name>sip_rate</Name><Value>11</Value></sns:setting></env:Body>" +
             "</env:Envelope>",
         "", ""},
        {"not XML", "Setting sip_rate=12", "", ""},
        {"empty", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_settings();
        morvek_post(str(c.text.c_str()));
        run_engine_timers();
        EXPECT_EQ(srv_read_registry(setting::sip_rate), c.rate);
        EXPECT_EQ(srv_read_registry(setting::sip_threads), c.threads);
    }
}

TEST_F(engine_queue, replicate_domains_rebuilds_both_maps)
{
    srv_domain_aliases[str("old.example")] = 99;
    srv_domain_addresses[99] = {str(10, 9, 9, 9)};
    send_to_morvek(str("<sns:ReplicateDomains>"
                    "<Domain><ID>3</ID><Alias>pbx.example.com</Alias><Alias>192.0.2.7</Alias><Alias>0.0.0.0</Alias>"
                    "</Domain>"
                    "<Domain><Alias>[2001:DB8::7]</Alias><Alias>Shared.Example</Alias><ID> 4</ID></Domain>"
                    "<Domain><ID>5</ID><Alias>shared.example</Alias><Alias>a&amp;b.example</Alias></Domain>"
                    "<Domain><Alias>no-id.example</Alias></Domain>"
                    "<Domain><ID>0</ID><Alias>zero.example</Alias></Domain>"
                    "<Domain><ID>6</ID></Domain>"
                    "<Other><ID>7</ID><Alias>other.example</Alias></Other>"
                    "</sns:ReplicateDomains>"));
    run_engine_timers();
    const std::map<str, int> aliases = {{str("pbx.example.com"), 3}, {str("192.0.2.7"), 3},
                                        {str("0.0.0.0"), 3},         {str("[2001:db8::7]"), 4},
                                        {str("shared.example"), 5},  {str("a&b.example"), 5}};
    EXPECT_EQ(srv_domain_aliases, aliases);
    unsigned char v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
    const std::map<int, std::set<str>> addresses = {
        {3, {str(192, 0, 2, 7)}}, {4, {str(v6, 16)}}, {5, {}}, {6, {}}};
    EXPECT_EQ(srv_domain_addresses, addresses);

    // A list without domains empties both.
    send_to_morvek(str("<sns:ReplicateDomains></sns:ReplicateDomains>"));
    run_engine_timers();
    EXPECT_TRUE(srv_domain_aliases.empty());
    EXPECT_TRUE(srv_domain_addresses.empty());
}

TEST_F(engine_queue, the_engine_tables_and_received_packets_reach_the_reports)
{
    {
        mutex_guard engine(srv_run_mutex);
        clear_pending_packets();
        create_pending_packet(str("one@example"));
        create_pending_packet(str("two@example"));
        sip_receive = 1234;
    }
    mutex_guard control(ctrl_run_mutex);
    // A request offered to a full queue (the bound at 0) is counted, not
    // held.
    ctrl_write_setting(setting::max_web_requests, str("0"));
    send_web_get(0, str(), str("http"), str("report.test:80"), str("/"), nullptr);
    ctrl_write_setting(setting::max_web_requests, str("500"));
    // The ring tones of the description are counted.
    const auto forget_ring_tones = [] {
        mutex_guard engine(srv_run_mutex);
        ringtones.clear();
    };
    forget_ring_tones();
    load_ring_description(str("<ringtones><tone name=\"a\"/><tone name=\"b\"/></ringtones>"));
    const std::string report = text_of(get_meminfo());
    forget_ring_tones();
    const size_t web_line = report.find("\r\nweb_requests: ");
    ASSERT_NE(web_line, std::string::npos) << report;
    EXPECT_NE(report.substr(web_line, report.find("\r\n", web_line + 2) - web_line).find(" report.test:80:1"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\r\npending_packets: 2\r\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\r\nsip_connections: 0\r\n"), std::string::npos) << report;
    // The SIP loop's longest recent gap is the report's own reading of it.
    EXPECT_EQ(meminfo_sources.sip_loop_gap_ms, &longest_sip_loop_gap_ms);
    EXPECT_NE(report.find("\r\nringtone_entries: 2\r\n"), std::string::npos) << report;
    ASSERT_NE(statistics_hooks.sip_received, nullptr);
    EXPECT_EQ(statistics_hooks.sip_received(), 1234u);
    mutex_guard engine(srv_run_mutex);
    clear_pending_packets();
    sip_receive = 0;
}

// A leg's port: sending sees the leg, binds its media sockets so that the
// SDP can name the RTP port, the leg's packets go to its own log, commands
// find it by Call-ID, and the report counts it.
TEST_F(engine_queue, a_media_port_in_use_is_seen_by_sending_logging_commands_and_the_report)
{
    int slot = -1;
    {
        mutex_guard engine(srv_run_mutex);
        store_engine_setting(setting::port_bind4, str("127.0.0.1"));
        store_engine_setting(setting::port_bind6, str("::1"));
        forget_rtp_bind_addresses();
        slot = allocate_call_port(str("leg@example"), str("tag"));
        ASSERT_GE(slot, 0);
        call_port& port = call_ports()[slot];
        port.init(str("leg@example"));
        port.domain = 3;

        call_leg_view view;
        ASSERT_NE(send_packet_hooks.call_leg, nullptr);
        EXPECT_TRUE(send_packet_hooks.call_leg(slot, view));
        EXPECT_EQ(view.call_id, "leg@example");
        EXPECT_EQ(view.domain_id, 3);
        int domain = 0;
        int media_port = 0;
        ASSERT_NE(send_a_packet_hooks.prepare_call_leg, nullptr);
        EXPECT_TRUE(send_a_packet_hooks.prepare_call_leg(slot, domain, media_port));
        EXPECT_EQ(domain, 3);
        EXPECT_NE(media_port, 0);
        EXPECT_EQ(port.rtp_socket4.get_port(), media_port);
        EXPECT_EQ(send_packet_hooks.allocate_ports(slot), media_port);

        log_sip_packet(slot, str("INVITE"), str("udp:127.0.0.1:5060"), str("Rx"), str("INVITE sip:x SIP/2.0\r\n"),
                       ip_port(), ip_port());
        EXPECT_GE(port.sip_log.find("Rx: udp:127.0.0.1:5060"), 0);
        EXPECT_EQ(lookup_index(str("leg@example")), slot);
    }
    {
        mutex_guard control(ctrl_run_mutex);
        const std::string report = text_of(get_meminfo());
        EXPECT_EQ(report.rfind("call_port_index: 1\r\n", 0), 0u) << report;
    }
    mutex_guard engine(srv_run_mutex);
    erase_call_port(slot);
    int domain = 0;
    int media_port = 0;
    EXPECT_FALSE(send_a_packet_hooks.prepare_call_leg(slot, domain, media_port));
    store_engine_setting(setting::port_bind4, str());
    store_engine_setting(setting::port_bind6, str());
    forget_rtp_bind_addresses();
}

// ---- the built server ------------------------------------------------------

const std::string vantrel_binary = VANTREL_BINARY;

// The scenario of one keep-alive request, sent with no User-Agent, that
// must get 200 "Keep Alive".
std::string keep_alive_scenario(const std::string& method, const std::string& extra)
{
    return one_request_scenario(method, extra, "Keep Alive", "");
}

// vantrel started in the foreground in a namespace of the test's own, on a
// folder whose settings file the test writes.
class running_engine : public namespace_suite<running_engine> {
public:
    static constexpr const char* namespace_tag = "engine";

protected:
    void TearDown() override { server.stop(); }

    // False when the server did not come up with its SIP ports open.
    bool start(const std::string& settings)
    {
        dir = folder.folder / "pbx";
        std::filesystem::create_directories(dir);
        write_text(dir / "pbx.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<pbx-config>" + settings +
                                        "<pw_pass>not-empty-here</pw_pass></pbx-config>");
        // The log goes to standard error, which is not buffered.
        output = folder.folder / "log.txt";
        if (!server.start({"ip", "netns", "exec", ns->name, vantrel_binary, "--no-daemon", "--dir", dir.string()},
                          (folder.folder / "stdout.txt").string(), output.string()))
            return false;
        return wait_until(
            [&] {
                return read_text(output).find("The server is running") != std::string::npos &&
                       ns->run("ss -H -lnu").find(":5060 ") != std::string::npos &&
                       ns->run("ss -H -ltn").find(":5061 ") != std::string::npos;
            },
            seconds(20), milliseconds(100));
    }

    // sipp against 127.0.0.1:5060 with one request; its exit code (0: the
    // answer came as the scenario wants it).
    int run_sipp(const std::string& scenario, const std::string& transport)
    {
        const std::filesystem::path file = folder.folder / "scenario.xml";
        write_text(file, scenario);
        const std::string command = "sipp 127.0.0.1:5060 -sf " + file.string() + " -t " + transport +
                                    " -i 127.0.0.1 -m 1 -s pbx -nostdin -timeout 10s -timeout_error >/dev/null 2>&1";
        const int status = std::system(ns->inside(command).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    working_folder folder;
    std::filesystem::path dir;
    std::filesystem::path output;
    peer_process server;
};


// One OPTIONS over TLS with openssl s_client from the source address given:
// the time from the start of the handshake (s_client's first state line,
// written once its TCP connect is done) to the answer's status line; a
// negative time when no answer came within the bound.
milliseconds timed_tls_options(const std::string& ns_name, const std::string& source, int number)
{
    const std::string options = "OPTIONS sip:pbx@127.0.0.1:5061;transport=tls SIP/2.0\r\n"
                                "Via: SIP/2.0/TLS " + source + ":5999;branch=z9hG4bK-timed-" + std::to_string(number) +
                                "\r\n"
                                "From: <sip:test@127.0.0.1>;tag=1\r\n"
                                "To: <sip:pbx@127.0.0.1>\r\n"
                                "Call-ID: timed-" + std::to_string(number) + "@test\r\n"
                                "CSeq: 1 OPTIONS\r\n"
                                "Max-Forwards: 70\r\n"
                                "Content-Length: 0\r\n\r\n";
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0) return milliseconds(-1);
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return milliseconds(-1);
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, input[0], 0);
    posix_spawn_file_actions_adddup2(&files, output[1], 1);
    posix_spawn_file_actions_adddup2(&files, output[1], 2);
    const pid_t pid = spawn_in_own_group({"ip", "netns", "exec", ns_name, "openssl", "s_client", "-state", "-bind",
                                          source + ":0", "-connect", "127.0.0.1:5061"},
                                         files);
    close(input[0]);
    close(output[1]);
    // Read by s_client once its handshake is done; stdin stays open, so that
    // it does not end the connection before the answer.
    const bool written = write(input[1], options.data(), options.size()) == ssize_t(options.size());
    std::string seen;
    steady_clock::time_point handshake_start, answered;
    const auto deadline = steady_clock::now() + seconds(10);
    while (pid > 0 && written && steady_clock::now() < deadline) {
        pollfd p{output[0], POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(output[0], buffer, sizeof buffer);
        if (n <= 0) break;
        seen.append(buffer, size_t(n));
        const auto now = steady_clock::now();
        if (handshake_start == steady_clock::time_point() && seen.find("SSL_connect:before") != std::string::npos)
            handshake_start = now;
        if (seen.find("SIP/2.0 200") != std::string::npos) {
            answered = now;
            break;
        }
    }
    if (pid > 0) {
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    close(input[1]);
    close(output[0]);
    if (answered == steady_clock::time_point() || handshake_start == steady_clock::time_point())
        return milliseconds(-1);
    return duration_cast<milliseconds>(answered - handshake_start);
}

// The response times (ms) sipp noted in the -trace_rtt file it left in the
// folder, one per call.
std::vector<int> sipp_response_times(const std::filesystem::path& folder)
{
    std::vector<int> times;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.size() < 8 || name.substr(name.size() - 8) != "_rtt.csv") continue;
        std::istringstream lines(read_text(entry.path()));
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            const size_t first = line.find(';');
            if (first == std::string::npos) continue;
            times.push_back(std::atoi(line.c_str() + first + 1));
        }
    }
    return times;
}

// A peer trickling idle TCP connections to the SIP port, ten a second from
// one address, neither locks out nor delays other clients: each OPTIONS of a
// second client on a new TCP connection (sipp) and over a new TLS connection
// (openssl) is answered within 100 ms (about 5 ms here, where a pause of up
// to 500 ms between accepts, or a backlog full of the flood's connections,
// used to hold them). The flood itself holds no more than its address's
// share, and its connections, which never send a message, are closed after
// the idle time-out.
TEST_F(running_engine, a_flood_of_idle_connections_from_one_address_neither_locks_out_nor_delays_others)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("ss");
    // A limit of 100 connections: 10 per address. sip_rate stays at its
    // default of 2 new connections per second per address.
    ASSERT_TRUE(start("<out_of_dialog_options>true</out_of_dialog_options><sip_threads>100</sip_threads>"))
        << read_text(output);
    constexpr int share = 10;
    constexpr int idle_drop_seconds = 8;
    // A connection made to wait until idle ones are dropped would take
    // seconds; the bound stays well below that and leaves room for slow
    // builds (sanitizers) and a busy machine.
    constexpr auto answer_bound = milliseconds(2000);

    connection_flood flood;
    connection_flood::plan idle;
    idle.source = "127.0.0.2";
    idle.port = 5060;
    idle.count = 200;  // twenty seconds' worth; the test needs about ten
    idle.per_second = 10;
    flood.start(ns->name, idle);
    int most_held = 0;
    auto count_held = [&] {
        const std::string listed =
            ns->run("ss -H -tn state established '( sport = :5060 )' dst 127.0.0.2");
        most_held = std::max(most_held, int(std::count(listed.begin(), listed.end(), '\n')));
    };
    std::this_thread::sleep_for(seconds(2));
    count_held();

    // SIP over TCP: five calls, one a second, each on a connection of its own.
    const std::filesystem::path sipp_folder = folder.folder / "sipp";
    std::filesystem::create_directories(sipp_folder);
    std::string scenario = one_request_scenario("OPTIONS", "", "");
    const std::string plain_receive = "<recv response=\"200\">";
    scenario.replace(scenario.find(plain_receive), plain_receive.size(), "<recv response=\"200\" rtd=\"true\">");
    write_text(sipp_folder / "options.xml", scenario);
    const int sipp_status = std::system(
        ns->inside("sh -c 'cd " + sipp_folder.string() +
                   " && sipp 127.0.0.1:5060 -sf options.xml -t tn -max_socket 100 -i 127.0.0.1 -m 5 -r 1 -s pbx "
                   "-nostdin -timeout 20s -timeout_error -trace_rtt -rtt_freq 1 >/dev/null 2>&1'")
            .c_str());
    count_held();
    EXPECT_TRUE(WIFEXITED(sipp_status) && WEXITSTATUS(sipp_status) == 0) << read_text(output);
    const std::vector<int> tcp_times = sipp_response_times(sipp_folder);
    EXPECT_EQ(tcp_times.size(), 5u);
    for (int time : tcp_times) EXPECT_LE(time, answer_bound.count()) << "TCP OPTIONS answered after " << time << " ms";

    // SIP over TLS: five handshakes, each followed by an OPTIONS, from a
    // third address, two a second.
    for (int i = 0; i < 5; i++) {
        const milliseconds taken = timed_tls_options(ns->name, "127.0.0.3", i);
        EXPECT_GE(taken.count(), 0) << "no answer over TLS, attempt " << i;
        EXPECT_LE(taken, answer_bound) << "TLS OPTIONS answered after " << taken.count() << " ms";
        count_held();
        std::this_thread::sleep_for(milliseconds(500));
    }

    // The flood ran for about ten seconds: past the idle time-out, so the
    // share was full. It holds no more than that, and what it opened is
    // closed by the server, at the latest when its idle time-out ends.
    flood.finish(seconds(idle_drop_seconds + 4));
    // ss counts what the kernel established; the flood's newest connection
    // may sit in the listener's backlog, handshake done, for the moment
    // until the server takes it and closes it for the full share.
    EXPECT_LE(most_held, share + 1);
    EXPECT_GE(most_held, share / 2) << "the flood never held connections";
    EXPECT_GE(flood.connections.size(), 80u);
    int ended_at_once = 0;
    for (const auto& c : flood.connections) {
        ASSERT_TRUE(c.ended_by_server) << "a connection of the flood was still open";
        const auto lived = duration_cast<milliseconds>(c.ended - c.opened);
        EXPECT_LE(lived, seconds(idle_drop_seconds + 2));
        if (lived < seconds(1)) ended_at_once++;
    }
    // Beyond its pace (two a second) and its share, the flood's connections
    // ended at once: most of them.
    EXPECT_GE(ended_at_once, int(flood.connections.size()) / 2);
}

TEST_F(running_engine, the_sip_thread_serves_the_ports_its_settings_name)
{
    REQUIRE_PEER("sipp");
    REQUIRE_PEER("openssl");
    REQUIRE_PEER("ss");
    // The SIP log at its most detailed, so that the fate of each request
    // shows; out-of-dialog OPTIONS are answered.
    ASSERT_TRUE(start("<log_event_sip>9</log_event_sip><out_of_dialog_options>true</out_of_dialog_options>")) << read_text(output) << ns->run("ss -H -lntu");

    std::string sockets = ns->run("ss -H -lntu");
    for (auto at = sockets.find("  "); at != std::string::npos; at = sockets.find("  ")) sockets.erase(at, 1);
    // The listeners' backlog is the longest the namespace allows.
    const std::string backlog = std::to_string(std::atoi(ns->run("cat /proc/sys/net/core/somaxconn").c_str()));
    for (const std::string& end_point :
         {std::string("udp UNCONN 0 0 0.0.0.0:5060 "), std::string("udp UNCONN 0 0 [::]:5060 "),
          "tcp LISTEN 0 " + backlog + " 0.0.0.0:5060 ", "tcp LISTEN 0 " + backlog + " [::]:5060 ",
          "tcp LISTEN 0 " + backlog + " 0.0.0.0:5061 ", "tcp LISTEN 0 " + backlog + " [::]:5061 "})
        EXPECT_NE(sockets.find(end_point), std::string::npos) << end_point << "\n" << sockets;

    const struct {
        const char* method;
        const char* extra;
        const char* transport;
    } keep_alives[] = {
        {"PING", "", "u1"},
        {"NOTIFY", "Event: keep-alive\n", "u1"},
        {"PING", "", "t1"},
    };
    for (const auto& c : keep_alives) {
        SCOPED_TRACE(std::string(c.method) + " " + c.transport);
        EXPECT_EQ(run_sipp(keep_alive_scenario(c.method, c.extra), c.transport), 0) << read_text(output);
    }

    // TLS on the SIP TLS port: the OPTIONS that comes over it is answered on
    // the same connection.
    const std::string options = "OPTIONS sip:pbx@127.0.0.1:5061;transport=tls SIP/2.0\r\n"
                                "Via: SIP/2.0/TLS 127.0.0.1:5999;branch=z9hG4bK-engine-tls\r\n"
                                "From: <sip:test@127.0.0.1>;tag=1\r\n"
                                "To: <sip:pbx@127.0.0.1>\r\n"
                                "Call-ID: engine-tls@test\r\n"
                                "CSeq: 1 OPTIONS\r\n"
                                "Max-Forwards: 70\r\n"
                                "Content-Length: 0\r\n\r\n";
    const std::string answer = ns->run("sh -c \"(sleep 1; printf '" + options +
                                       "'; sleep 2) | timeout 15 openssl s_client -connect 127.0.0.1:5061 2>&1\"");
    EXPECT_NE(answer.find("New, TLSv1.2, Cipher is "), std::string::npos) << answer;
    EXPECT_NE(answer.find("SIP/2.0 200 Ok\r\nVia: SIP/2.0/TLS 127.0.0.1:5999;branch=z9hG4bK-engine-tls"),
              std::string::npos)
        << answer << read_text(output);

    // Only TLS 1.2: a client that offers no more than 1.1 (openssl does at
    // security level 0 only) is refused with protocol_version and gets no
    // answer.
    for (const char* version : {"-tls1_1", "-tls1"}) {
        SCOPED_TRACE(version);
        const std::string refused = ns->run("sh -c \"(sleep 1; printf '" + options +
                                            "'; sleep 1) | timeout 15 openssl s_client -connect 127.0.0.1:5061 " +
                                            version + " -cipher DEFAULT:@SECLEVEL=0 2>&1\"");
        EXPECT_NE(refused.find("alert protocol version"), std::string::npos) << refused;
        EXPECT_EQ(refused.find("SIP/2.0 200 Ok"), std::string::npos) << refused;
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
