// The SIP intake: the filters (keep-alive bytes, black-listed sources,
// blocked user agents, foreign domains), flood booking, keep-alive answers,
// the hand-over to the routers, and sipp sending OPTIONS, PING and NOTIFY
// over UDP and TCP through the real SIP thread inside a network namespace
// the test creates.
#include "sip/transport/sip_intake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/net/access_list.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/transport/sip_identity.h"
#include "sip/transport/sip_thread.h"
#include "tests/sip/transport/transport_test_util.h"
#include "tests/support/engine_setting_util.h"
#include "tests/support/sipp_scenario.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace transport_test;

// The log folds a line that repeats the one before; a line of its own
// between cases keeps each case's drop line visible.
void separate_log(const std::string& name)
{
    log_add_message(log_category::GENERAL, 0, 0, str(("case " + name).c_str()), str());
}

std::string request_text(const std::string& method, const std::string& uri, const std::string& extra = "",
                         const std::string& branch = "1")
{
    return method + " " + uri + " SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 10.9.9.9:5070;branch=z9hG4bK" + branch + ";rport\r\n"
           "From: <sip:alice@example.org>;tag=from-tag\r\n"
           "To: <sip:bob@example.org>;tag=to-tag\r\n"
           "Call-ID: call-" + branch + "\r\n"
           "CSeq: 1 " + method + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

std::string response_text()
{
    return "SIP/2.0 180 Ringing\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bKr\r\n"
           "From: <sip:pbx@example.org>;tag=ours\r\n"
           "To: <sip:carol@example.org>;tag=theirs\r\n"
           "Call-ID: response-call\r\n"
           "CSeq: 7 INVITE\r\nContent-Length: 0\r\n\r\n";
}

// What the fake routers and lookups saw.
struct routed {
    std::string kind;  // "forward" or "backward"
    std::string method;
    std::string top_via;
    std::string packet;
    int port_slot = -1;
    bool webrtc = false;
};
struct router_record {
    std::vector<routed> messages;
    std::vector<std::string> port_lookups;
    bool trunk_matches = false;
    bool repetition = false;
};
router_record* router = nullptr;

void fake_forward(sip_message& request, const str& packet, bool webrtc)
{
    router->messages.push_back({"forward", text_of(request.method), text_of(request.vias.empty() ? str() : request.vias[0]),
                                text_of(packet), request.port_slot, webrtc});
}
void fake_backward(sip_message& response, bool webrtc)
{
    router->messages.push_back({"backward", text_of(response.method), "", text_of(response.raw), response.port_slot,
                                webrtc});
}
int fake_find_port(const str& call_id, const str& local_tag, const str& remote_tag)
{
    router->port_lookups.push_back(text_of(call_id) + " " + text_of(local_tag) + " " + text_of(remote_tag));
    return 42;
}
int fake_find_dialog(const str& call_id, const str& local_tag, const str& remote_tag)
{
    router->port_lookups.push_back("dialog " + text_of(call_id) + " " + text_of(local_tag) + " " + text_of(remote_tag));
    return 42;
}
str fake_find_trunk(const sip_message&)
{
    return router->trunk_matches ? str("trunk-1") : str();
}
bool fake_repetition(const sip_message&, const str&)
{
    return router->repetition;
}

// The intake with fake routers, a SIP UDP socket on loopback as the
// receiving socket and a peer socket as the source.
class intake_test : public ::testing::Test {
protected:
    void SetUp() override ACQUIRE(srv_run_mutex)
    {
        router = &record;
        sip_intake.travel_forward = fake_forward;
        sip_intake.travel_backward = fake_backward;
        sip_intake.find_port = fake_find_port;
        sip_intake.find_dialog = fake_find_dialog;
        sip_intake.find_trunk = fake_find_trunk;
        sip_intake.message_repetition = fake_repetition;
        set_engine_setting(setting::blacklist_user_agent, "friendly-scanner sipcli");
        set_engine_setting(setting::ignore_wrong_domain, "");
        bw_clear_all();
        srv_domain_aliases.clear();
        srv_run_mutex.lock();
        sip_close_ports();
        ASSERT_TRUE(sip_sockets[str("udp:1")].bind(0, loopback4(), false));
        ASSERT_TRUE(peer.bind(0, loopback4(), false));
        source = ip_port(loopback4(), peer.get_port());
    }
    void TearDown() override RELEASE(srv_run_mutex)
    {
        sip_close_ports();
        srv_run_mutex.unlock();
        sip_intake = sip_intake_functions();
        bw_clear_all();
        srv_domain_aliases.clear();
        set_engine_setting(setting::blacklist_user_agent, "");
        set_engine_setting(setting::ignore_wrong_domain, "");
        router = nullptr;
    }
    void deliver(const std::string& text, const str& transport = str("udp")) REQUIRES(srv_run_mutex)
    {
        handle_sip_packet(str("udp:1"), str(text.c_str()), source, transport, false);
    }
    // What came back to the peer within the wait; empty for nothing.
    std::string answer(int limit_ms = 300)
    {
        pollfd p{peer.get_socket(), POLLIN, 0};
        if (poll(&p, 1, limit_ms) != 1) return std::string();
        str data;
        ip_port from;
        peer.recv(data, from);
        return text_of(data);
    }

    log_capture log;
    router_record record;
    udp peer;
    ip_port source;
};

TEST_F(intake_test, dropped_traffic_gets_no_answer_and_reaches_no_router)
{
    mutex_guard engine(srv_run_mutex);
    struct drop_case {
        const char* name;
        std::string packet;
        std::function<void()> arrange;
        std::string log_line;  // empty: no log line at all
    };
    std::string from = "Traffic from 127.0.0.1 ignored";
    std::vector<drop_case> cases = {
        {"keep-alive bytes", "\r\n\r\n", [] {}, ""},
        {"black-listed source", request_text("OPTIONS", "sip:pbx@example.org"),
         [this] { bw_add_source(source, 32, false, bw_transport::sip_udp); }, from},
        {"friendly-scanner", request_text("OPTIONS", "sip:100@127.0.0.1", "User-Agent: friendly-scanner\r\n"), [] {},
         from + " because of user-agent"},
        {"sipcli/1.8", request_text("INVITE", "sip:100@127.0.0.1", "User-Agent: sipcli/1.8 build 7\r\n"), [] {},
         from + " because of user-agent"},
        {"foreign domain", request_text("INVITE", "sip:100@elsewhere.example"),
         [] {
             set_engine_setting(setting::ignore_wrong_domain, "true");
             srv_domain_aliases[str("example.org")] = 1;
         },
         from + " because domain does not match"},
        {"repetition", request_text("OPTIONS", "sip:pbx@example.org"), [] { router->repetition = true; },
         "Message repetition, packet dropped"},
    };
    for (drop_case& c : cases) {
        SCOPED_TRACE(c.name);
        bw_clear_all();
        record = router_record();
        separate_log(c.name);
        log.clear();
        c.arrange();
        uint64_t received = sip_receive;
        deliver(c.packet);
        EXPECT_TRUE(record.messages.empty());
        EXPECT_EQ(answer(), "");
        if (c.log_line.empty()) {
            EXPECT_TRUE(log.entries().empty());
            EXPECT_EQ(sip_receive, received);
        } else {
            EXPECT_EQ(log.level_of(c.log_line), 9);
        }
        set_engine_setting(setting::ignore_wrong_domain, "");
        srv_domain_aliases.clear();
    }
}

TEST_F(intake_test, the_domain_filter_lets_known_domains_trunks_and_white_listed_sources_pass)
{
    mutex_guard engine(srv_run_mutex);
    struct pass_case {
        const char* name;
        std::string uri;
        std::function<void()> arrange;
    };
    std::vector<pass_case> cases = {
        {"alias in other case", "sip:100@Example.ORG", [] { srv_domain_aliases[str("example.org")] = 1; }},
        {"localhost alias", "sip:100@elsewhere.example", [] { srv_domain_aliases[str("localhost")] = 1; }},
        {"trunk matches", "sip:100@elsewhere.example", [] { router->trunk_matches = true; }},
        {"white-listed source", "sip:100@elsewhere.example",
         [this] { bw_add_source(source, 32, true, bw_transport::sip_udp); }},
    };
    for (pass_case& c : cases) {
        SCOPED_TRACE(c.name);
        bw_clear_all();
        srv_domain_aliases.clear();
        record = router_record();
        set_engine_setting(setting::ignore_wrong_domain, "true");
        c.arrange();
        deliver(request_text("INVITE", c.uri));
        EXPECT_EQ(record.messages.size(), 1u);
    }
    // Switched off (anything but "true"), foreign domains pass as well.
    bw_clear_all();
    srv_domain_aliases.clear();
    record = router_record();
    set_engine_setting(setting::ignore_wrong_domain, "TRUE");
    deliver(request_text("INVITE", "sip:100@elsewhere.example"));
    EXPECT_EQ(record.messages.size(), 1u);
}

TEST_F(intake_test, keep_alives_are_answered_and_go_no_further)
{
    mutex_guard engine(srv_run_mutex);
    deliver(request_text("PING", "sip:pbx@127.0.0.1"));
    std::string pong = answer(2000);
    EXPECT_EQ(pong.rfind("SIP/2.0 200 Keep Alive\r\n", 0), 0u) << pong;
    EXPECT_NE(pong.find("Call-ID: call-1"), std::string::npos);

    deliver(request_text("NOTIFY", "sip:pbx@127.0.0.1", "o: Keep-Alive\r\n", "2"));
    EXPECT_EQ(answer(2000).rfind("SIP/2.0 200 Keep Alive\r\n", 0), 0u);
    EXPECT_TRUE(record.messages.empty());
    EXPECT_TRUE(record.port_lookups.empty());

    // Over a stream, a keep-alive NOTIFY is an ordinary request; any other
    // event is too.
    deliver(request_text("NOTIFY", "sip:pbx@127.0.0.1", "Event: keep-alive\r\n", "3"), str("tcp"));
    deliver(request_text("NOTIFY", "sip:pbx@127.0.0.1", "Event: dialog\r\n", "4"));
    EXPECT_EQ(record.messages.size(), 2u);
    EXPECT_EQ(answer(), "");
}

TEST_F(intake_test, requests_and_responses_reach_their_router_with_call_leg_and_marked_via)
{
    mutex_guard engine(srv_run_mutex);
    uint64_t received = sip_receive;
    deliver(request_text("OPTIONS", "sip:pbx@example.org"));
    deliver(response_text());
    ASSERT_EQ(record.messages.size(), 2u);
    EXPECT_EQ(sip_receive, received + 2);

    const routed& request = record.messages[0];
    EXPECT_EQ(request.kind, "forward");
    EXPECT_EQ(request.method, "OPTIONS");
    EXPECT_EQ(request.packet, request_text("OPTIONS", "sip:pbx@example.org"));
    EXPECT_EQ(request.port_slot, 42);
    EXPECT_NE(request.top_via.find("received=127.0.0.1"), std::string::npos) << request.top_via;
    EXPECT_NE(request.top_via.find("rport=" + std::to_string(source.port)), std::string::npos) << request.top_via;

    EXPECT_EQ(record.messages[1].kind, "backward");
    // A request that carries our tag names its dialog by both tags; a
    // response is looked up by our tag first (its From).
    EXPECT_EQ(record.port_lookups,
              (std::vector<std::string>{"dialog call-1 to-tag from-tag", "response-call ours theirs"}));

    // Without routers the message is dropped with a trace.
    sip_intake.travel_forward = nullptr;
    sip_intake.travel_backward = nullptr;
    deliver(request_text("OPTIONS", "sip:pbx@example.org"));
    deliver(response_text());
    EXPECT_EQ(record.messages.size(), 2u);
    EXPECT_EQ(log.level_of("No request router, request dropped"), 9);
    EXPECT_EQ(log.level_of("No response router, response dropped"), 9);
}

TEST_F(intake_test, floods_are_black_listed_except_exempt_methods_also_from_allowed_sources)
{
    mutex_guard engine(srv_run_mutex);
    // OPTIONS are not booked: a hundred of them leave the source as it was.
    for (int i = 0; i < 100; i++) deliver(request_text("OPTIONS", "sip:pbx@example.org", "", std::to_string(i)));
    EXPECT_EQ(bw_lookup(source, bw_transport::sip_udp), 0);

    // INVITEs for an unknown domain weigh a full attempt each: ten in the
    // default second black-list the source, and it is ignored from then on.
    for (int i = 0; i < 10; i++) deliver(request_text("INVITE", "sip:100@example.org", "", "f" + std::to_string(i)));
    EXPECT_EQ(bw_lookup(source, bw_transport::sip_udp), -1);
    size_t routed_before = record.messages.size();
    deliver(request_text("OPTIONS", "sip:pbx@example.org", "", "after"));
    EXPECT_EQ(record.messages.size(), routed_before);
    EXPECT_TRUE(log.has("Traffic from 127.0.0.1 ignored"));

    // An allowed prefix spares the source the address list, not the
    // counting of its flood.
    bw_clear_all();
    bw_add_source(source, 8, true, bw_transport::prefix_only);
    EXPECT_EQ(bw_lookup(source, bw_transport::sip_udp), 1);
    for (int i = 0; i < 40; i++) deliver(request_text("INVITE", "sip:100@example.org", "", "w" + std::to_string(i)));
    EXPECT_EQ(bw_lookup(source, bw_transport::sip_udp), -1);
}

TEST(intake_rules, blocked_user_agent_lists)
{
    struct list_case {
        const char* text;
        std::set<std::string> agents;
        const char* display;
    };
    const list_case cases[] = {
        {"friendly-scanner sipcli", {"friendly-scanner", "sipcli"}, "\"friendly-scanner\" \"sipcli\""},
        {"\"Evil Scanner\" zz", {"Evil Scanner", "zz"}, "\"Evil Scanner\" \"zz\""},
        {"a  b", {"a", "", "b"}, "\"\" \"a\" \"b\""},
        {"ok \"never closed", {"ok"}, "\"ok\""},
        {"\"\"", {""}, "\"\""},
    };
    for (const list_case& c : cases) {
        SCOPED_TRACE(c.text);
        std::set<str> agents;
        str display;
        parse_blocked_user_agents(str(c.text), agents, display);
        std::set<std::string> got;
        for (const str& a : agents) got.insert(text_of(a));
        EXPECT_EQ(got, c.agents);
        EXPECT_EQ(text_of(display), c.display);
    }
}

TEST(intake_rules, request_weights)
{
    srv_domain_aliases.clear();
    srv_domain_aliases[str("example.org")] = 1;
    srv_domain_aliases[str("localhost")] = 2;
    struct weight_case {
        std::string text;
        int weight;
    };
    const weight_case cases[] = {
        {request_text("INVITE", "sip:1@example.org"), 4},
        {request_text("REGISTER", "sip:example.org"), 4},
        {request_text("SUBSCRIBE", "sip:1@example.org"), 1},
        {request_text("INVITE", "sip:1@elsewhere.example"), 16},
        {request_text("REGISTER", "sip:localhost"), 16},
        {request_text("MESSAGE", "sip:1@elsewhere.example"), 4},
        {response_text(), 1},
    };
    for (const weight_case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 30));
        EXPECT_EQ(request_weight(sip_message(str(c.text.c_str()))), c.weight);
    }
    srv_domain_aliases.clear();
}

TEST_F(intake_test, the_user_agent_list_is_rebuilt_only_when_its_setting_changes)
{
    mutex_guard engine(srv_run_mutex);
    set_engine_setting(setting::blacklist_user_agent, "\"Bad Bot\"");
    deliver(request_text("OPTIONS", "sip:pbx@example.org", "User-Agent: Bad Bot/2\r\n"));
    // The token is the first word only: "Bad" is not "Bad Bot".
    EXPECT_EQ(record.messages.size(), 1u);
    deliver(request_text("OPTIONS", "sip:pbx@example.org", "User-Agent: friendly-scanner\r\n"));
    EXPECT_EQ(record.messages.size(), 2u);
    EXPECT_EQ(log.count_containing("Ignored traffic from user-agents"), 1);
    EXPECT_TRUE(log.has("Ignored traffic from user-agents \"Bad Bot\""));
}

// ---- sipp through the SIP thread and the intake -------------------------------

using sipp_result = sipp_outcome;

// sipp in the namespace against 127.0.0.1:5060, bounded; the SIP thread
// serves meanwhile.
sipp_result run_sipp(const std::string& ns_name, const std::string& scenario, const std::string& transport,
                     int timeout_s)
{
    return run_sipp_once(ns_name, scenario, transport, {}, timeout_s);
}

// The fake request router answers every request but ACK with 200 "Routed".
void answer_routed(sip_message& request, const str&, bool) REQUIRES(srv_run_mutex)
{
    router->messages.push_back({"forward", text_of(request.method), "", "", request.port_slot, false});
    if (request.method == "ACK") return;
    sip_message response(200, str("Routed"), request);
    str text = response.serialize(request.source.address, request.transport, 0);
    send_on_interface(request.socket_name, request.source, text, request.transport);
}

class intake_sipp_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new test_namespace("sipin"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }
    void SetUp() override
    {
        REQUIRE_PROGRAMS("sipp");
        ENTER_TEST_NAMESPACE(ns, inside);
        router = &record;
        saved_receiver = sip_packet_receiver;
        sip_packet_receiver = handle_sip_packet;
        sip_intake.travel_forward = answer_routed;
        set_engine_setting(setting::blacklist_user_agent, "friendly-scanner sipcli");
        bw_clear_all();
        saved_ipv4 = ipv4_enabled;
        saved_ipv6 = ipv6_enabled;
        ipv4_enabled = true;
        ipv6_enabled = false;
        set_engine_setting(setting::ip_sip_udp_port, "5060");
        set_engine_setting(setting::ip_sip_tcp_port, "5060");
        set_engine_setting(setting::ip_sip_tls_port, "");
        sip_loop.start();
        // The ports are opened by another thread while the SIP thread waits.
        std::this_thread::sleep_for(milliseconds(50));
        srv_run_mutex.lock();
        sip_set_port();
        opened = sip_sockets.size() == 1 && sip_listeners.size() == 1;
        srv_run_mutex.unlock();
        ASSERT_TRUE(opened);
    }
    void TearDown() override
    {
        sip_loop.stop();
        srv_run_mutex.lock();
        clear_sip_tables();
        srv_run_mutex.unlock();
        for (setting which : {setting::ip_sip_udp_port, setting::ip_sip_tcp_port, setting::ip_sip_tls_port,
                              setting::blacklist_user_agent})
            set_engine_setting(which, "");
        ipv4_enabled = saved_ipv4;
        ipv6_enabled = saved_ipv6;
        sip_packet_receiver = saved_receiver;
        sip_intake = sip_intake_functions();
        bw_clear_all();
        router = nullptr;
        inside.reset();
    }
    size_t routed_count()
    {
        srv_run_mutex.lock();
        size_t count = record.messages.size();
        srv_run_mutex.unlock();
        return count;
    }

    static test_namespace* ns;
    std::unique_ptr<inside_namespace> inside;
    log_capture log;
    router_record record;
    sip_loop_thread sip_loop;
    sip_packet_function saved_receiver = nullptr;
    bool saved_ipv4 = true, saved_ipv6 = true, opened = false;
};

test_namespace* intake_sipp_test::ns = nullptr;

TEST_F(intake_sipp_test, options_over_udp_and_tcp_reach_the_router)
{
    for (const char* transport : {"u1", "t1"}) {
        SCOPED_TRACE(transport);
        size_t before = routed_count();
        sipp_result run = run_sipp(ns->name, one_request_scenario("OPTIONS", "", "Routed"), transport, 10);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exit_code, 0) << run.output;
        EXPECT_EQ(routed_count(), before + 1);
    }
}

TEST_F(intake_sipp_test, keep_alives_are_answered_by_the_intake)
{
    struct keep_alive_case {
        const char* method;
        const char* extra;
        const char* transport;
    };
    const keep_alive_case cases[] = {
        {"PING", "", "u1"},
        {"PING", "", "t1"},
        {"NOTIFY", "Event: keep-alive\n", "u1"},
    };
    for (const keep_alive_case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.transport);
        sipp_result run = run_sipp(ns->name, one_request_scenario(c.method, c.extra, "Keep Alive"), c.transport, 10);
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.exit_code, 0) << run.output;
    }
    EXPECT_EQ(routed_count(), 0u);
}

TEST_F(intake_sipp_test, black_listed_sources_and_scanners_get_nothing)
{
    // The scanners' user agents first, then a black-listed loopback.
    for (const char* agent : {"friendly-scanner", "sipcli/1.8"}) {
        SCOPED_TRACE(agent);
        separate_log(agent);
        sipp_result run = run_sipp(ns->name, one_request_scenario("OPTIONS", "", "", agent), "u1", 3);
        ASSERT_TRUE(run.started);
        EXPECT_NE(run.exit_code, 0) << "sipp got an answer";
    }
    EXPECT_EQ(log.count_containing("ignored because of user-agent"), 2);

    bw_add_source(ip_port(loopback4(), 0), 8, false, bw_transport::prefix_only);
    for (const char* transport : {"u1", "t1"}) {
        SCOPED_TRACE(transport);
        sipp_result run = run_sipp(ns->name, one_request_scenario("OPTIONS", "", ""), transport, 3);
        ASSERT_TRUE(run.started);
        EXPECT_NE(run.exit_code, 0) << "sipp got an answer";
    }
    EXPECT_EQ(routed_count(), 0u);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
