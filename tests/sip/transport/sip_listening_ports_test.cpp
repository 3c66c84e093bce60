// The SIP listening ports: what sip_set_port opens for the three port
// settings (defaults, invalid ports, duplicates, failed binds, multicast,
// type of service, the two-minute re-run), and sipp talking to those ports
// over UDP and TCP inside a network namespace the test creates, with our
// answers written through send_on_interface.
#include "sip/transport/sip_listening_ports.h"

#include <gtest/gtest.h>
#include <netinet/ip.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/net/local_interfaces.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/transport/sip_identity.h"
#include "tests/sip/transport/transport_test_util.h"
#include "tests/support/engine_setting_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace transport_test;

// One namespace for the suite; each test's thread works inside it, so the
// real SIP ports can be bound without touching the host's.
class ports_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new test_namespace("siptr"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }

    void SetUp() override
    {
        mutex_guard engine(srv_run_mutex);
        ENTER_TEST_NAMESPACE(ns, inside);
        saved_ipv4 = ipv4_enabled;
        saved_ipv6 = ipv6_enabled;
        reset();
    }
    void TearDown() override
    {
        mutex_guard engine(srv_run_mutex);
        reset();
        ipv4_enabled = saved_ipv4;
        ipv6_enabled = saved_ipv6;
        for (setting which : {setting::ip_sip_udp_port, setting::ip_sip_tcp_port, setting::ip_sip_tls_port,
                              setting::multicast, setting::tos_sip})
            set_engine_setting(which, "");
        inside.reset();
    }
    static void reset() REQUIRES(srv_run_mutex)
    {
        sip_connections.clear();
        sip_close_ports();
        while (sip_thread_queue.size() > 0) sip_thread_queue.next();
    }
    static bool namespace_has_ipv6()
    {
        udp probe;
        return probe.bind(0, loopback6(), false);
    }
    static void use_settings(const char* udp_ports, const char* tcp_ports, const char* tls_ports)
    {
        set_engine_setting(setting::ip_sip_udp_port, udp_ports);
        set_engine_setting(setting::ip_sip_tcp_port, tcp_ports);
        set_engine_setting(setting::ip_sip_tls_port, tls_ports);
    }
    static std::vector<std::string> names_of_sockets()
    {
        std::vector<std::string> names;
        for (auto& [name, socket] : sip_sockets) names.push_back(text_of(name));
        return names;
    }

    static test_namespace* ns;
    std::unique_ptr<inside_namespace> inside;
    bool saved_ipv4 = true;
    bool saved_ipv6 = true;
};

test_namespace* ports_test::ns = nullptr;

TEST_F(ports_test, default_settings_open_both_families_once_and_rerun_every_two_minutes)
{
    mutex_guard engine(srv_run_mutex);
    bool ipv6 = namespace_has_ipv6();
    ipv4_enabled = true;
    ipv6_enabled = ipv6;
    use_settings("5060", "5060", "5061");
    uint64_t generation = sip_tables_generation;
    sip_set_port();

    const str v6_any(static_cast<unsigned char>(0), 16);
    struct expected_udp {
        const char* name;
        str address;
    };
    std::vector<expected_udp> udp_expected = {{"udp:1", str(0, 0, 0, 0)}};
    if (ipv6) udp_expected.push_back({"udp:2", v6_any});
    ASSERT_EQ(sip_sockets.size(), udp_expected.size());
    for (const expected_udp& e : udp_expected) {
        ASSERT_EQ(sip_sockets.count(e.name), 1u) << e.name;
        EXPECT_EQ(sip_sockets[e.name].get_local(), ip_port(e.address, 5060)) << e.name;
    }

    struct expected_listener {
        const char* name;
        str address;
        int port;
        bool tls;
    };
    std::vector<expected_listener> listeners_expected;
    if (ipv6) {
        listeners_expected = {{"1", str(0, 0, 0, 0), 5060, false},
                              {"2", v6_any, 5060, false},
                              {"3", str(0, 0, 0, 0), 5061, true},
                              {"4", v6_any, 5061, true}};
    } else {
        listeners_expected = {{"1", str(0, 0, 0, 0), 5060, false}, {"2", str(0, 0, 0, 0), 5061, true}};
    }
    ASSERT_EQ(sip_listeners.size(), listeners_expected.size());
    for (const expected_listener& e : listeners_expected) {
        ASSERT_EQ(sip_listeners.count(e.name), 1u) << e.name;
        const tcp_tls_socket& listener = sip_listeners[e.name];
        EXPECT_EQ(listener.listener.get_binding(), e.address) << e.name;
        EXPECT_EQ(listener.listener.get_port(), e.port) << e.name;
        EXPECT_EQ(listener.tls, e.tls) << e.name;
    }
    EXPECT_EQ(sip_tables_generation, generation + udp_expected.size() + listeners_expected.size());

    // The re-run is pending on the engine timer queue, due in 120 s.
    ASSERT_EQ(sip_thread_queue.size(), 1);
    rtimestamp now;
    int id = 0;
    int delay = sip_thread_queue.delay(now, id, true);
    EXPECT_GT(delay, 119000);
    EXPECT_LE(delay, 120000);

    // A second pass over unchanged settings opens and logs nothing, and
    // still keeps one re-run pending.
    log_capture log;
    sip_set_port();
    EXPECT_EQ(sip_sockets.size(), udp_expected.size());
    EXPECT_EQ(sip_listeners.size(), listeners_expected.size());
    EXPECT_EQ(log.count_containing(""), 0);
    EXPECT_EQ(sip_thread_queue.size(), 1);
    // The re-run is sip_set_port itself.
    sip_thread_queue.next();
    EXPECT_EQ(sip_thread_queue.size(), 1);
    EXPECT_EQ(sip_sockets.size(), udp_expected.size());
}

TEST_F(ports_test, invalid_ports_are_replaced_and_logged)
{
    mutex_guard engine(srv_run_mutex);
    ipv4_enabled = true;
    ipv6_enabled = false;
    log_capture log;
    use_settings("70000 99999999999", "-5", "0");
    sip_set_port();
    EXPECT_EQ(log.level_of("SIP: UDP port number 70000 is invalid, taking 5060 instead"), 0);
    // Read in 64 bits: a huge number is not wrapped into a port.
    EXPECT_EQ(log.level_of("SIP: UDP port number 2147483647 is invalid, taking 5060 instead"), 0);
    EXPECT_EQ(log.level_of("SIP: Port number -5 is invalid, taking 5060 instead"), 0);
    EXPECT_EQ(log.level_of("SIP: Port number 0 is invalid, taking 5061 instead"), 0);
    // Both invalid UDP entries name the same socket: it is opened once.
    EXPECT_EQ(names_of_sockets(), std::vector<std::string>{"udp:1"});
    EXPECT_EQ(sip_sockets["udp:1"].get_port(), 5060);
    ASSERT_EQ(sip_listeners.size(), 2u);
    EXPECT_EQ(sip_listeners["1"].listener.get_port(), 5060);
    EXPECT_FALSE(sip_listeners["1"].tls);
    EXPECT_EQ(sip_listeners["2"].listener.get_port(), 5061);
    EXPECT_TRUE(sip_listeners["2"].tls);
}

TEST_F(ports_test, addressed_entries_and_duplicates)
{
    mutex_guard engine(srv_run_mutex);
    ipv4_enabled = true;
    ipv6_enabled = namespace_has_ipv6();
    std::string v6_entry = ipv6_enabled ? " [::1]:5072" : "";
    use_settings(("127.0.0.1:5070 127.0.0.1:5070 5071" + v6_entry).c_str(), "127.0.0.1:5070 127.0.0.1:5070", "");
    sip_set_port();
    std::vector<std::string> expected = {"udp:1", "udp:2"};
    if (ipv6_enabled) expected = {"udp:1", "udp:2", "udp:3", "udp:4"};
    EXPECT_EQ(names_of_sockets(), expected);
    EXPECT_EQ(sip_sockets["udp:1"].get_local(), ip_port(loopback4(), 5070));
    EXPECT_EQ(sip_sockets["udp:2"].get_local(), ip_port(str(0, 0, 0, 0), 5071));
    if (ipv6_enabled) {
        EXPECT_EQ(sip_sockets["udp:3"].get_local(), ip_port(str(static_cast<unsigned char>(0), 16), 5071));
        EXPECT_EQ(sip_sockets["udp:4"].get_local(), ip_port(loopback6(), 5072));
    }
    ASSERT_EQ(sip_listeners.size(), 1u);
    EXPECT_EQ(sip_listeners["1"].listener.get_binding(), loopback4());
}

TEST_F(ports_test, a_failed_bind_leaves_no_entry_and_uses_up_its_name)
{
    mutex_guard engine(srv_run_mutex);
    ipv4_enabled = true;
    ipv6_enabled = false;
    udp squatter;
    ASSERT_TRUE(squatter.bind(5080, loopback4(), true));
    tcp tcp_squatter;
    ASSERT_TRUE(tcp_squatter.bind(5080, false, loopback4()));
    log_capture log;
    use_settings("127.0.0.1:5080 pbx.example.com:5081 127.0.0.1:5082", "127.0.0.1:5080 127.0.0.1:5082", "");
    sip_set_port();
    EXPECT_EQ(log.level_of("Could not open UDP port 127.0.0.1:5080 for SIP"), 0);
    EXPECT_EQ(log.level_of("Could not open TCP port 5080 for SIP"), 0);
    // A host name cannot be bound; it is refused rather than taken as the
    // any-address.
    EXPECT_EQ(log.level_of("Could not open UDP port pbx.example.com:5081 for SIP"), 0);
    EXPECT_EQ(names_of_sockets(), std::vector<std::string>{"udp:2"});
    EXPECT_EQ(sip_sockets["udp:2"].get_port(), 5082);
    ASSERT_EQ(sip_listeners.size(), 1u);
    EXPECT_EQ(sip_listeners.begin()->first, "2");

    // Once the port is free, the next run opens it under a new name.
    squatter.close();
    sip_set_port();
    EXPECT_EQ(names_of_sockets(), (std::vector<std::string>{"udp:2", "udp:3"}));
    EXPECT_EQ(sip_sockets["udp:3"].get_port(), 5080);
}

TEST_F(ports_test, all_settings_empty_open_nothing_and_stop_the_reruns)
{
    mutex_guard engine(srv_run_mutex);
    log_capture log;
    use_settings("", "", "");
    sip_set_port();
    EXPECT_TRUE(sip_sockets.empty());
    EXPECT_TRUE(sip_listeners.empty());
    EXPECT_EQ(sip_thread_queue.size(), 0);
    EXPECT_EQ(log.count_containing(""), 0);
}

TEST_F(ports_test, ipv4_sockets_join_the_sip_multicast_group_unless_switched_off)
{
    mutex_guard engine(srv_run_mutex);
    bool ipv6 = namespace_has_ipv6();
    ipv4_enabled = true;
    ipv6_enabled = ipv6;
    log_capture log;
    use_settings("5090", "", "");
    sip_set_port();
    // Whether the kernel lets a namespace with loopback only join is not
    // ours to decide; that the IPv4 socket asked, and only it, is.
    int attempts = log.count_containing("multicast group 224.0.1.75");
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(sip_sockets.size(), ipv6 ? 2u : 1u);

    reset();
    log.clear();
    set_engine_setting(setting::multicast, "false");
    use_settings("5091", "", "");
    sip_set_port();
    EXPECT_EQ(log.count_containing("multicast group"), 0);
    EXPECT_EQ(sip_sockets.size(), ipv6 ? 2u : 1u);
}

TEST_F(ports_test, the_type_of_service_setting_marks_every_udp_socket)
{
    mutex_guard engine(srv_run_mutex);
    ipv4_enabled = true;
    ipv6_enabled = false;
    set_engine_setting(setting::tos_sip, "ef");
    use_settings("5093", "", "");
    sip_set_port();
    ASSERT_EQ(sip_sockets.size(), 1u);
    int tos = 0;
    socklen_t length = sizeof tos;
    ASSERT_EQ(getsockopt(sip_sockets["udp:1"].get_socket(), IPPROTO_IP, IP_TOS, &tos, &length), 0);
    EXPECT_EQ(tos, 0xb8);
}

// ---- sipp against the listening ports -------------------------------------------

// INVITE with SDP, ACK and BYE. The 200 must carry our Contact as the local
// identity fills it in for that socket.
const char* invite_scenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="invite">
  <send retrans="500">
    <![CDATA[
INVITE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 INVITE
Contact: <sip:sipp@[local_ip]:[local_port];transport=[transport]>
Max-Forwards: 70
User-Agent: sipp
Content-Type: application/sdp
Content-Length: [len]

v=0
o=user1 53655765 2353687637 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000

    ]]>
  </send>
  <recv response="200">
    <action>
      <ereg regexp="sip:pbx@127\.0\.0\.1:5060" search_in="hdr" header="Contact:" check_it="true" assign_to="contact"/>
    </action>
  </recv>
  <send>
    <![CDATA[
ACK sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
[last_From:]
[last_To:]
[last_Call-ID:]
CSeq: 1 ACK
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <send retrans="500">
    <![CDATA[
BYE sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
[last_From:]
[last_To:]
[last_Call-ID:]
CSeq: 2 BYE
Max-Forwards: 70
X-Answered-By: [$contact]
Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
</scenario>
)";

// Two OPTIONS written in one send, with keep-alive line ends between them:
// over TCP both arrive in one segment and must be framed apart. sipp ends a
// send that has a body with one line end, so the second message carries a
// body of its own (the line end after it is one more keep-alive).
const char* pipelined_scenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="pipelined">
  <send>
    <![CDATA[
OPTIONS sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]-1
From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 OPTIONS
Max-Forwards: 70
Content-Length: 0



OPTIONS sip:[service]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]-2
From: sipp <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:[service]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 2 OPTIONS
Max-Forwards: 70
Content-Type: text/plain
Content-Length: 4

ping
    ]]>
  </send>
  <recv response="200"/>
  <recv response="200"/>
</scenario>
)";

struct sipp_run {
    bool available = false;
    int exit_code = -1;
    std::string output;
};

// Runs sipp in the namespace against 127.0.0.1:5060 while the serving loop
// answers; bounded to 30 s.
sipp_run run_sipp(const std::string& ns_name, const std::string& scenario, const std::string& transport,
                  serving_loop& loop) REQUIRES(srv_run_mutex)
{
    sipp_run run;
    sipp_folder files;
    if (!files.make("sipp", scenario)) return run;
    child_process sipp;
    run.available = sipp.start({"ip", "netns", "exec", ns_name, "sipp", "127.0.0.1:5060", "-sf", files.scenario,
                                "-t", transport, "-i", "127.0.0.1", "-m", "1", "-s", "pbx", "-nostdin",
                                "-timeout", "20s", "-timeout_error", "-max_recv_loops", "1000", "-trace_err",
                                "-error_file", files.errors},
                               files.out, files.err);
    if (!run.available) return run;
    sipp.finish(seconds(30), [&]() REQUIRES(srv_run_mutex) { loop.pass(20); });
    run.exit_code = sipp.exit_code();
    run.output = files.report();
    return run;
}

// Answers every request but ACK with 200, written for the source over the
// socket or connection it came in by.
void answer_with_ok(const delivered_packet& packet) REQUIRES(srv_run_mutex)
{
    sip_message request{str(packet.packet.c_str())};
    if (!request.is_request || request.method == "ACK") return;
    request.socket_name = str(packet.socket_name.c_str());
    sip_message response(200, "OK", request);
    if (request.method == "INVITE") response.add_contact("<sip:pbx@{x-pre-adr}:{x-pre-port}>");
    transport_type transport{str(packet.transport.c_str())};
    str text = response.serialize(packet.source.address, transport, 0);
    send_on_interface(response.socket_name, packet.source, text, transport);
}

std::vector<std::string> methods_of(const std::vector<delivered_packet>& packets)
{
    std::vector<std::string> methods;
    for (const delivered_packet& p : packets) methods.push_back(p.packet.substr(0, p.packet.find(' ')));
    return methods;
}

class sipp_test : public ports_test {
protected:
    void SetUp() override
    {
        mutex_guard engine(srv_run_mutex);
        ports_test::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!on_path("sipp")) {
            if (in_ci()) FAIL() << "sipp is missing; the CI run installs it (sip-tester) through scripts/test";
            GTEST_SKIP() << "sipp (sip-tester) is not installed";
        }
        ipv4_enabled = true;
        ipv6_enabled = false;
        use_settings("5060", "5060", "");
        sip_set_port();
        ASSERT_EQ(sip_sockets.size(), 1u);
        ASSERT_EQ(sip_listeners.size(), 1u);
    }
};

TEST_F(sipp_test, a_call_over_udp_is_received_whole_and_answered)
{
    mutex_guard engine(srv_run_mutex);
    packet_recorder recorder;
    recorder.answer = answer_with_ok;
    serving_loop loop;
    uint64_t transmitted = sip_transmit;
    sipp_run run = run_sipp(ns->name, invite_scenario, "u1", loop);
    ASSERT_TRUE(run.available) << "sipp could not be started";
    EXPECT_EQ(run.exit_code, 0) << run.output;

    ASSERT_GE(recorder.packets.size(), 3u);
    EXPECT_EQ(methods_of(recorder.packets), (std::vector<std::string>{"INVITE", "ACK", "BYE"}));
    for (const delivered_packet& p : recorder.packets) {
        EXPECT_EQ(p.socket_name, "udp:1");
        EXPECT_EQ(p.transport, "udp");
        EXPECT_EQ(p.source.address, loopback4());
    }
    sip_message invite{str(recorder.packets[0].packet.c_str())};
    ASSERT_EQ(invite.sdps.size(), 1u);
    EXPECT_NE(recorder.packets[0].packet.find("a=rtpmap:0 PCMU/8000"), std::string::npos);
    EXPECT_EQ(sip_transmit, transmitted + 2);
}

TEST_F(sipp_test, a_call_over_tcp_is_framed_on_one_connection_and_answered)
{
    mutex_guard engine(srv_run_mutex);
    packet_recorder recorder;
    recorder.answer = answer_with_ok;
    serving_loop loop;
    sipp_run run = run_sipp(ns->name, invite_scenario, "t1", loop);
    ASSERT_TRUE(run.available) << "sipp could not be started";
    EXPECT_EQ(run.exit_code, 0) << run.output;

    ASSERT_EQ(methods_of(recorder.packets), (std::vector<std::string>{"INVITE", "ACK", "BYE"}));
    const std::string key = text_of(ip_port_to_text(recorder.packets[0].source));
    for (const delivered_packet& p : recorder.packets) {
        EXPECT_EQ(p.socket_name, key);
        EXPECT_EQ(p.transport, "tcp");
    }
    sip_message invite{str(recorder.packets[0].packet.c_str())};
    ASSERT_EQ(invite.sdps.size(), 1u);
    // sipp closes its connection when it ends; the entry goes with it.
    loop.run_until([] { return sip_connections.empty(); }, 3000);
    EXPECT_TRUE(sip_connections.empty());
}

TEST_F(sipp_test, pipelined_requests_in_one_segment_are_framed_apart)
{
    mutex_guard engine(srv_run_mutex);
    packet_recorder recorder;
    recorder.answer = answer_with_ok;
    serving_loop loop;
    sipp_run run = run_sipp(ns->name, pipelined_scenario, "t1", loop);
    ASSERT_TRUE(run.available) << "sipp could not be started";
    EXPECT_EQ(run.exit_code, 0) << run.output;
    ASSERT_EQ(recorder.packets.size(), 2u);
    EXPECT_NE(recorder.packets[0].packet.find("CSeq: 1 OPTIONS"), std::string::npos);
    EXPECT_NE(recorder.packets[1].packet.find("CSeq: 2 OPTIONS"), std::string::npos);
    EXPECT_EQ(recorder.packets[1].packet.substr(recorder.packets[1].packet.size() - 8), "\r\n\r\nping");
    EXPECT_EQ(recorder.packets[0].socket_name, recorder.packets[1].socket_name);
    // Each message is cut at its own end: nothing of the first runs into
    // the second.
    EXPECT_EQ(recorder.packets[0].packet.find("CSeq: 2"), std::string::npos);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
