// Routing of pending packets: the order of SRV and NAPTR lines, the targets
// each step makes from cached answers (a table of URIs), the lookups asked of
// the resolver in RFC 3263 order and the callback that resumes them, the step
// limit, trunk discovery, and the whole road against dnsmasq in a namespace
// of the test's own: SRV priority, NAPTR order and preference, A/AAAA
// fall-backs, explicit ports, transport parameters, sips over TLS, maddr,
// ENUM and failover to the next target after a refusal.
#include "sip/transaction/pending_routing.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/text/random.h"
#include "runtime/dns/dns_message.h"
#include "runtime/dns/dns_resolver.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/pending_status.h"
#include "sip/transaction/send_packet.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_identity.h"
#include "sip/transport/sip_listening_ports.h"
#include "sip/transport/sip_thread.h"
#include "sip/transport/sip_tls_binding.h"
#include "tests/runtime/dns/dns_test_util.h"
#include "tests/sip/transport/transport_test_util.h"
#include "tests/support/dnsmasq_in_namespace.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace transport_test;
using dns_test::answer_to;
using dns_test::name;
using dns_test::pointer;
using dns_test::rr;
using dns_test::u16;

// ---- Helpers -------------------------------------------------------------------

sip_message make_request(const char* uri, const char* method = "OPTIONS")
{
    sip_message request{str(method), from_to_spec(str("<sip:alice@pbx.test>;tag=from-1")),
                        from_to_spec(str("<sip:bob@pbx.test>")), str("route-call@pbx.test"), str()};
    request.request_uri = sip_uri(str(uri));
    return request;
}

std::vector<std::string> targets_of(const pending_packet& packet)
{
    std::vector<std::string> result;
    for (const str& target : packet.targets) result.push_back(text_of(target));
    return result;
}

std::string destination_of(const pending_packet& packet)
{
    if (packet.destination.address.empty()) return std::string();
    return text_of(packet.transport.serialize()) + " " + text_of(ip_port_to_text(packet.destination));
}

// "TYPE name" of a query the resolver sent.
std::string question_of(const str& query)
{
    str owner;
    int next = 0;
    if (!read_dns_name(query, 12, owner, next) || next + 2 > query.length()) return "?";
    const unsigned char* bytes = query.get_bytes();
    const int type = bytes[next] << 8 | bytes[next + 1];
    const char* type_name = type == 1 ? "A" : type == 28 ? "AAAA" : type == 33 ? "SRV" : type == 35 ? "NAPTR" : "?";
    return std::string(type_name) + " " + text_of(owner);
}

// A deterministic stand-in for the kernel generator (xorshift64*), so that
// the weighted draws of a test are the same on every run.
uint64_t random_state = 0;
void seeded_random(void* buffer, int n)
{
    unsigned char* out = static_cast<unsigned char*>(buffer);
    for (int i = 0; i < n; i++) {
        random_state ^= random_state >> 12;
        random_state ^= random_state << 25;
        random_state ^= random_state >> 27;
        out[i] = static_cast<unsigned char>((random_state * 0x2545F4914F6CDD1DULL) >> 56);
    }
}

struct seeded_randomness {
    random_source_function saved = random_source;
    explicit seeded_randomness(uint64_t seed)
    {
        random_state = seed;
        random_source = seeded_random;
    }
    ~seeded_randomness() { random_source = saved; }
};

std::vector<std::string> texts(const std::vector<str>& values)
{
    std::vector<std::string> result;
    for (const str& value : values) result.push_back(text_of(value));
    return result;
}

// ---- order_dns_records ---------------------------------------------------------

TEST(order_dns_records, sorts_by_order_then_preference_and_keeps_equal_lines_in_place)
{
    struct order_case {
        const char* answer;
        std::vector<std::string> expected;
    };
    const order_case cases[] = {
        {"20 10 S SIP+D2U - b\r\n10 20 S SIP+D2T - c\r\n10 10 S SIP+D2U - a\r\n",
         {"10 10 S SIP+D2U - a", "10 20 S SIP+D2T - c", "20 10 S SIP+D2U - b"}},
        {"10 10 x\r\n10 10 y\r\n10 10 z", {"10 10 x", "10 10 y", "10 10 z"}},
        // Every line end: CR alone, LF CR, CR LF.
        {"2 0 b\r1 0 a\n\r3 0 c\r\n", {"1 0 a", "2 0 b", "3 0 c"}},
        // The first empty line ends the answer.
        {"1 0 a\r\n\r\n0 0 hidden\r\n", {"1 0 a"}},
        // Numbers beyond 16 bits do not wrap a 32-bit key to the front.
        {"65536 0 big\r\n1 0 small\r\n", {"1 0 small", "65536 0 big"}},
        {"", {}},
    };
    for (const order_case& c : cases) {
        EXPECT_EQ(texts(order_dns_records(str(c.answer), false)), c.expected) << c.answer;
    }
}

TEST(order_dns_records, randomised_keeps_priorities_and_all_zero_weights_in_order)
{
    seeded_randomness seed(0x1234);
    const str answer("20 0 t3.test 5060\r\n10 0 t1.test 5060\r\n10 0 t2.test 5060\r\n30 5 t4.test 5060\r\n");
    for (int i = 0; i < 50; i++) {
        EXPECT_EQ(texts(order_dns_records(answer, true)),
                  (std::vector<std::string>{"10 0 t1.test 5060", "10 0 t2.test 5060", "20 0 t3.test 5060",
                                            "30 5 t4.test 5060"}));
    }
}

// RFC 2782: within a priority a record comes first with a chance in
// proportion to its weight, and one of weight 0 only rarely before others.
TEST(order_dns_records, randomised_draws_in_proportion_to_weight)
{
    seeded_randomness seed(0x9e3779b97f4a7c15ULL);
    const int draws = 20000;
    int heavy_first = 0, zero_first = 0;
    for (int i = 0; i < draws; i++) {
        const std::vector<std::string> order =
            texts(order_dns_records(str("10 40 light 5060\r\n10 60 heavy 5060\r\n5 0 first 5060\r\n"), true));
        ASSERT_EQ(order.size(), 3u);
        EXPECT_EQ(order[0], "5 0 first 5060");
        if (order[1] == "10 60 heavy 5060") heavy_first++;
        const std::vector<std::string> zero =
            texts(order_dns_records(str("10 100 weighty 5060\r\n10 0 zero 5060\r\n"), true));
        ASSERT_EQ(zero.size(), 2u);
        if (zero[0] == "10 0 zero 5060") zero_first++;
    }
    EXPECT_NEAR(double(heavy_first) / draws, 0.6, 0.02);
    // 1 in 101 draws is the number 0.
    EXPECT_NEAR(double(zero_first) / draws, 1.0 / 101, 0.004);
}

// ---- Routing from cached answers -------------------------------------------------

// Every test: a resolver of its own (fake clock, queries recorded, nothing
// sent), no SIP sockets (a UDP send goes nowhere), no TLS layer (a TLS send
// opens nothing), both address families in use, the engine mutex held.
class pending_routing_test : public ::testing::Test {
protected:
    void SetUp() override ACQUIRE(srv_run_mutex)
    {
        saved_ipv4 = ipv4_enabled;
        saved_ipv6 = ipv6_enabled;
        ipv4_enabled = ipv6_enabled = true;
        saved_tls = sip_tls;
        sip_tls = sip_tls_functions();
        srv_run_mutex.lock();
        reset();
        pending_routing_hooks = pending_routing_functions();
    }
    void TearDown() override RELEASE(srv_run_mutex)
    {
        reset();
        srv_run_mutex.unlock();
        pending_routing_hooks = pending_routing_functions();
        sip_tls = saved_tls;
        ipv4_enabled = saved_ipv4;
        ipv6_enabled = saved_ipv6;
    }
    static void reset() REQUIRES(srv_run_mutex)
    {
        clear_sip_tables();
        resolver.reset();
    }

    static void cache(const char* owner, int type, const char* value)
    {
        resolver.add_cache(str(owner), str(value), 600, type);
    }
    // A record with the request to the URI and these targets.
    static int32_t make_packet(const std::vector<std::string>& targets, const char* uri = "sip:bob@pbx.test",
                               const char* method = "OPTIONS") REQUIRES(srv_run_mutex)
    {
        const int32_t number = create_pending_packet(str("route-call@pbx.test"));
        pending_packet& packet = pending_packets[number];
        packet.message = make_request(uri, method);
        packet.retransmit = true;
        for (const std::string& target : targets) packet.targets.push_back(value_of(target));
        return number;
    }
    static std::vector<std::string> questions()
    {
        std::vector<std::string> result;
        for (const auto& query : dns_test::sent()) result.push_back(question_of(query.message));
        return result;
    }

    dns_test::resolver_scene scene;
    log_capture log;
    bool saved_ipv4 = true, saved_ipv6 = true;
    sip_tls_functions saved_tls;
};

// The zone of the URI table: example.test has no NAPTR records and SRV
// records only for UDP (t1 before t2 by priority); secure.test has neither.
void cache_example_zone()
{
    auto cache = [](const char* owner, int type, const char* value) {
        resolver.add_cache(str(owner), str(value), 600, type);
    };
    cache("example.test", dns_code_naptr, "");
    cache("_sip._tls.example.test", dns_code_srv, "");
    cache("_sips._tcp.example.test", dns_code_srv, "");
    cache("_sip._tcp.example.test", dns_code_srv, "");
    cache("_sip._udp.example.test", dns_code_srv, "20 0 t2.example.test 5080\r\n10 0 t1.example.test 5070\r\n");
    cache("t1.example.test", dns_code_a, "127.0.0.11");
    cache("example.test", dns_code_a, "127.0.0.10");
    cache("example.test", dns_code_aaaa, "[::1]");
    cache("secure.test", dns_code_naptr, "");
    cache("_sip._tls.secure.test", dns_code_srv, "");
    cache("_sips._tcp.secure.test", dns_code_srv, "");
    cache("secure.test", dns_code_aaaa, "");
    cache("secure.test", dns_code_a, "127.0.0.12");
    cache("explicit.test", dns_code_a, "127.0.0.13");
}

TEST_F(pending_routing_test, uris_lead_to_their_destination_and_failover_targets)
{
    mutex_guard engine(srv_run_mutex);
    cache_example_zone();
    struct uri_case {
        const char* uri;
        bool ipv4, ipv6;
        std::string destination;  // transport and address, empty for none
        std::vector<std::string> left;
        const char* logged = nullptr;
    };
    const uri_case cases[] = {
        {"sip:example.test", true, true, "udp 127.0.0.11:5070",
         {"aaaa udp t1.example.test 5070", "a udp t2.example.test 5080", "aaaa udp t2.example.test 5080",
          "aaaa udp example.test 5060", "a udp example.test 5060"}},
        // Only the UDP SRV records: the others are not asked for AAAA.
        {"sip:example.test", true, false, "udp 127.0.0.11:5070",
         {"a udp t2.example.test 5080", "a udp example.test 5060"}},
        // maddr is send_packet's business, not routing's.
        {"sip:example.test;maddr=127.0.0.99", true, false, "udp 127.0.0.11:5070",
         {"a udp t2.example.test 5080", "a udp example.test 5060"}},
        {"sips:secure.test", true, true, "tls 127.0.0.12:5061", {}},
        {"sip:explicit.test:5090", true, true, "udp 127.0.0.13:5090", {"aaaa udp explicit.test 5090"}},
        {"sip:127.0.0.7", true, true, "udp 127.0.0.7:5060", {}},
        {"sips:127.0.0.7", true, true, "tls 127.0.0.7:5061", {}},
        {"sip:127.0.0.7:5999", true, true, "udp 127.0.0.7:5999", {}},
        {"sip:[::1];transport=TLS", true, true, "tls [::1]:5061", {"aaaa tls [::1] 5061"}},
        {"sip:[::1]:5071;transport=udp", true, true, "udp [::1]:5071", {"aaaa udp [::1] 5071"}},
        {"sip:explicit.test:47123;transport=tcp", true, true, "tcp 127.0.0.13:47123",
         {"aaaa tcp explicit.test 47123"}},
        {"sip:example.test;transport=ws", true, true, "", {}, "Unknown transport layer ws"},
        // With IPv6 alone an IPv4 literal has no target left.
        {"sip:127.0.0.7;transport=udp", false, true, "", {}},
    };
    for (const uri_case& c : cases) {
        ipv4_enabled = c.ipv4;
        ipv6_enabled = c.ipv6;
        log.clear();
        const int32_t number = make_packet({std::string("url ") + c.uri});
        route_pending_packet(number);
        const pending_packet& packet = pending_packets[number];
        EXPECT_EQ(destination_of(packet), c.destination) << c.uri;
        EXPECT_EQ(targets_of(packet), c.left) << c.uri;
        if (c.destination.empty()) {
            EXPECT_EQ(log.level_of("Could not determine destination address on " + std::to_string(-number)), 6)
                << c.uri;
        }
        if (c.logged) {
            EXPECT_EQ(log.level_of(c.logged), 0) << c.uri;
        }
    }
    EXPECT_TRUE(dns_test::sent().empty()) << "everything was cached";
}

TEST_F(pending_routing_test, address_steps_name_the_tls_peer_and_skip_literals_of_the_other_family)
{
    mutex_guard engine(srv_run_mutex);
    cache("alias.test", dns_code_cname, "real.test");
    cache("real.test", dns_code_a, "127.0.0.14");
    const int32_t number = make_packet({"aaaa udp 127.0.0.1 5060", "a udp ::1 5060", "a tls alias.test 5062"});
    route_pending_packet(number);
    const pending_packet& packet = pending_packets[number];
    EXPECT_EQ(destination_of(packet), "tls 127.0.0.14:5062");
    // The name the addresses came from, after the alias.
    EXPECT_EQ(text_of(packet.peer_name), "real.test");
    EXPECT_TRUE(packet.targets.empty());
    EXPECT_EQ(packet.steps, 4);
}

// The first example of RFC 3263 routing, answered query by query through the
// resolver: each answer calls the routing back, which asks the next question.
TEST_F(pending_routing_test, lookups_run_in_rfc_3263_order_and_resume_on_each_answer)
{
    mutex_guard engine(srv_run_mutex);
    const int32_t number = make_packet({"url sip:example.test"});
    route_pending_packet(number);

    auto srv = [](int priority, int port, const std::string& target) {
        return rr(pointer(12), 33, 600, u16(priority) + u16(0) + u16(port) + name(target));
    };
    for (size_t asked = 1; asked <= 6; asked++) {
        ASSERT_EQ(dns_test::sent().size(), asked);
        const auto& query = dns_test::sent().back();
        const std::string question = question_of(query.message);
        std::string reply;
        if (question == "SRV _sip._udp.example.test") {
            reply = answer_to(query.message, 0x8180, 2, 0, srv(20, 5080, "t2.example.test") + srv(10, 5070, "t1.example.test"));
        } else if (question == "A t1.example.test") {
            reply = answer_to(query.message, 0x8180, 1, 0, rr(pointer(12), 1, 600, std::string("\x7f\x00\x00\x0b", 4)));
        } else {
            reply = answer_to(query.message, 0x8183, 0, 0, "");
        }
        resolver.on_pdu_available(value_of(reply), query.to);
    }
    EXPECT_EQ(questions(), (std::vector<std::string>{"NAPTR example.test", "SRV _sip._tls.example.test",
                                                    "SRV _sips._tcp.example.test", "SRV _sip._tcp.example.test",
                                                    "SRV _sip._udp.example.test", "A t1.example.test"}));
    const pending_packet& packet = pending_packets[number];
    EXPECT_EQ(destination_of(packet), "udp 127.0.0.11:5070");
    EXPECT_EQ(targets_of(packet),
              (std::vector<std::string>{"aaaa udp t1.example.test 5070", "a udp t2.example.test 5080",
                                        "aaaa udp t2.example.test 5080", "aaaa udp example.test 5060",
                                        "a udp example.test 5060"}));
    // Every pass counts, the ones that waited for an answer too.
    EXPECT_EQ(packet.steps, 14);
}

TEST_F(pending_routing_test, naptr_answers_give_targets_by_order_preference_flags_and_services)
{
    mutex_guard engine(srv_run_mutex);
    struct naptr_case {
        const char* target;
        const char* owner;
        const char* answer;
        std::vector<std::string> left;  // after routing stopped at the first uncached name
        const char* logged;
    };
    const naptr_case cases[] = {
        // Only the lowest order counts.
        {"naptr n1.test", "n1.test",
         "20 10 s SIP+D2U - _sip._udp.n1.test\r\n10 10 s SIP+D2T - _sip._tcp.n1.test\r\n",
         {"srv tcp _sip._tcp.n1.test"}, nullptr},
        // Within one order, the lower preference first (RFC 3403 4.1).
        {"naptr n2.test", "n2.test",
         "10 20 s SIP+D2U - _sip._udp.n2.test\r\n10 10 s SIP+D2T - _sip._tcp.n2.test\r\n",
         {"srv tcp _sip._tcp.n2.test", "srv udp _sip._udp.n2.test"}, nullptr},
        {"naptr n3.test", "n3.test", "10 10 a SIP+D2U - host.n3.test\r\n",
         {"a udp host.n3.test 5060", "aaaa udp host.n3.test 5060"}, nullptr},
        {"naptr n4.test", "n4.test", "10 10 A SIPS+D2T - host.n4.test\r\n",
         {"a tls host.n4.test 5061", "aaaa tls host.n4.test 5061"}, nullptr},
        // U: the regexp's result is a URI to route.
        {"naptr n5.test", "n5.test", "10 10 u SIP+D2U !^.*$!sip:host.n5.test:5099! \r\n",
         {"a udp host.n5.test 5099", "aaaa udp host.n5.test 5099"}, nullptr},
        {"naptr n6.test", "n6.test", "10 10 p SIP+D2T - host.n6.test\r\n", {"naptr host.n6.test"},
         "P Flag on NAPTR record ignored"},
        {"naptr n7.test", "n7.test", "10 10 - SIP+D2U - host.n7.test\r\n", {}, "NAPTR: No flag set"},
        // Services that name no SIP transport, and a line without any target.
        {"naptr n8.test", "n8.test", "10 10 s E2U+sip - host.n8.test\r\n10 10 s http+D2U - x.n8.test\r\n", {},
         nullptr},
        {"naptr n9.test", "n9.test", "10 10 s SIP+D2U - \r\n", {}, nullptr},
        // A secure lookup never takes a plain transport, whatever comes first.
        {"naptrs s1.test", "s1.test",
         "10 10 s SIP+D2U - _sip._udp.s1.test\r\n20 10 s SIPS+D2T - _sips._tcp.s1.test\r\n",
         {"srv tls _sips._tcp.s1.test"}, nullptr},
    };
    for (const naptr_case& c : cases) {
        log.clear();
        cache(c.owner, dns_code_naptr, c.answer);
        const int32_t number = make_packet({c.target});
        route_pending_packet(number);
        EXPECT_EQ(targets_of(pending_packets[number]), c.left) << c.answer;
        if (c.logged) {
            EXPECT_EQ(log.level_of(c.logged), 1) << c.answer;
        }
    }
}

TEST_F(pending_routing_test, naptr_without_records_falls_back_to_srv_then_addresses)
{
    mutex_guard engine(srv_run_mutex);
    cache("plain.test", dns_code_naptr, "");
    cache("secure.test", dns_code_naptr, "");
    int32_t number = make_packet({"naptr plain.test:5070"});
    route_pending_packet(number);
    // Routing waits for the first SRV answer with every fallback behind it.
    EXPECT_EQ(targets_of(pending_packets[number]),
              (std::vector<std::string>{"srv tls _sip._tls.plain.test", "srv tls _sips._tcp.plain.test",
                                        "srv tcp _sip._tcp.plain.test", "srv udp _sip._udp.plain.test",
                                        "aaaa udp plain.test 5070", "a udp plain.test 5070"}));
    number = make_packet({"naptrs secure.test"});
    route_pending_packet(number);
    EXPECT_EQ(targets_of(pending_packets[number]),
              (std::vector<std::string>{"srv tls _sip._tls.secure.test", "srv tls _sips._tcp.secure.test",
                                        "aaaa tls secure.test 5061", "a tls secure.test 5061"}));
    EXPECT_EQ(questions(), (std::vector<std::string>{"SRV _sip._tls.plain.test", "SRV _sip._tls.secure.test"}));
}

TEST_F(pending_routing_test, enum_answer_rewrites_the_request_uri_and_drops_other_targets)
{
    mutex_guard engine(srv_run_mutex);
    cache("4.3.2.1.e164.test", dns_code_naptr, "10 100 u E2U+sip !^.*$!sip:ivr.test:5098! \r\n");
    cache("ivr.test", dns_code_a, "127.0.0.15");
    const int32_t number = make_packet({"enum 4.3.2.1.e164.test", "udp 127.0.0.50 5060"}, "sip:1234@pbx.test");
    route_pending_packet(number);
    const pending_packet& packet = pending_packets[number];
    EXPECT_EQ(text_of(sip_uri(packet.message.request_uri).serialize()), "sip:ivr.test:5098");
    EXPECT_EQ(destination_of(packet), "udp 127.0.0.15:5098");
    EXPECT_EQ(targets_of(packet), std::vector<std::string>{"aaaa udp ivr.test 5098"});
    EXPECT_EQ(log.level_of("ENUM: Routing call to Request-URI 1234 (leading '+' missing in the dial plan?)"), 5);

    // A plus sign is what the dial plan should give: no warning then.
    log.clear();
    cache("5.6.e164.test", dns_code_naptr, "");
    route_pending_packet(make_packet({"enum 5.6.e164.test"}, "sip:+65@pbx.test"));
    EXPECT_FALSE(log.has("ENUM: Routing call to Request-URI +65 (leading '+' missing in the dial plan?)"));
    EXPECT_EQ(questions().back(), "SRV _sip._tls.5.6.e164.test");
}

TEST_F(pending_routing_test, udp_sends_arm_the_retransmission_and_streams_do_not)
{
    mutex_guard engine(srv_run_mutex);
    int32_t number = make_packet({"udp 127.0.0.40 5060"});
    route_pending_packet(number);
    EXPECT_TRUE(pending_packets[number].retransmit_timer.pending());
    EXPECT_EQ(pending_packets[number].interval, 1);
    rtimestamp now;
    int id = 0;
    EXPECT_EQ(sip_thread_queue.delay(now, id, false), 500);

    number = make_packet({"udp 127.0.0.40 5060"});
    pending_packets[number].retransmit = false;
    pending_packets[number].retransmit_timer.callback(sip_thread_queue, rtimestamp::s2ticks(9), callback_argument());
    route_pending_packet(number);
    EXPECT_FALSE(pending_packets[number].retransmit_timer.pending());

    number = make_packet({"tls 127.0.0.41 5061"});
    pending_packets[number].retransmit_timer.callback(sip_thread_queue, rtimestamp::s2ticks(9), callback_argument());
    route_pending_packet(number);
    EXPECT_EQ(destination_of(pending_packets[number]), "tls 127.0.0.41:5061");
    EXPECT_FALSE(pending_packets[number].retransmit_timer.pending());
}

TEST_F(pending_routing_test, unusable_direct_targets_are_passed_over)
{
    mutex_guard engine(srv_run_mutex);
    log.clear();
    int32_t number = make_packet({"udp example.test 5060", "udp 127.0.0.1 99999", "udp 127.0.0.1 0",
                                  "udp [zz::1] 5060", "udp 127.0.0.42 5062", "udp 127.0.0.43 5063"});
    route_pending_packet(number);
    EXPECT_EQ(destination_of(pending_packets[number]), "udp 127.0.0.42:5062");
    EXPECT_EQ(targets_of(pending_packets[number]), std::vector<std::string>{"udp 127.0.0.43 5063"});
    EXPECT_EQ(log.level_of("Invalid destination udp example.test 5060 on " + std::to_string(-number)), 2);

    // A request that must stay secure never goes out over UDP.
    number = make_packet({"udp 127.0.0.44 5060", "tls 127.0.0.45 5061"});
    pending_packets[number].message.require_secure = true;
    route_pending_packet(number);
    EXPECT_EQ(destination_of(pending_packets[number]), "tls 127.0.0.45:5061");
}

// The next target after a refusal: routing continues from what is left.
TEST_F(pending_routing_test, routing_again_moves_to_the_next_target)
{
    mutex_guard engine(srv_run_mutex);
    cache_example_zone();
    cache("t2.example.test", dns_code_a, "127.0.0.16");
    cache("t1.example.test", dns_code_aaaa, "");
    const int32_t number = make_packet({"url sip:example.test"});
    route_pending_packet(number);
    EXPECT_EQ(destination_of(pending_packets[number]), "udp 127.0.0.11:5070");
    const ip_port refused = pending_packets[number].destination;
    on_connection_refused(str("udp"), refused);
    EXPECT_EQ(destination_of(pending_packets[number]), "udp 127.0.0.16:5080");
    EXPECT_EQ(pending_packets[number].interval, 1);
    EXPECT_TRUE(pending_packets[number].retransmit_timer.pending());
}

TEST_F(pending_routing_test, unknown_words_and_transports_are_logged_and_dropped)
{
    mutex_guard engine(srv_run_mutex);
    const int32_t number = make_packet({"foo bar", "srv sctp _sip._sctp.example.test", "a ws example.test"});
    route_pending_packet(number);
    EXPECT_EQ(log.level_of("Internal error: Unknown DNS resolve type foo"), 0);
    EXPECT_EQ(log.level_of("Unknown transport layer sctp"), 0);
    EXPECT_EQ(log.level_of("Unknown transport layer ws"), 0);
    EXPECT_EQ(log.level_of("Resolve " + std::to_string(-number) + ": foo bar"), 9);
    EXPECT_EQ(log.level_of("Could not determine destination address on " + std::to_string(-number)), 6);
    // The record stays for its transaction timer.
    EXPECT_EQ(pending_packets.count(number), 1u);
    EXPECT_TRUE(dns_test::sent().empty());
}

TEST_F(pending_routing_test, the_step_limit_ends_routing_that_does_not_converge)
{
    mutex_guard engine(srv_run_mutex);
    std::vector<std::string> bogus;
    for (int i = 0; i < 60; i++) bogus.push_back("bogus" + std::to_string(i) + " x");
    int32_t number = make_packet(bogus);
    route_pending_packet(number);
    const std::string shown = std::to_string(-number);
    EXPECT_EQ(log.count_containing("Unknown DNS resolve type bogus"), 51);
    EXPECT_EQ(log.level_of("Cannot route packet " + shown + " (too many iterations): bogus51 x"), 1);
    EXPECT_TRUE(pending_packets[number].targets.empty());
    EXPECT_FALSE(log.has("Could not determine destination address on " + shown));

    // An answer that names a name again, forever.
    cache("loop.test", dns_code_a, "loop.test");
    number = make_packet({"a udp loop.test 5060"});
    route_pending_packet(number);
    EXPECT_EQ(pending_packets[number].steps, 51);
    EXPECT_TRUE(pending_packets[number].targets.empty());
    EXPECT_TRUE(log.has("Cannot route packet " + std::to_string(-number) + " (too many iterations): a udp loop.test 5060"));
}

TEST_F(pending_routing_test, an_answer_for_a_packet_that_ended_finds_nothing)
{
    mutex_guard engine(srv_run_mutex);
    const int32_t number = make_packet({"a udp gone.test 5060"});
    route_pending_packet(number);
    ASSERT_EQ(questions(), std::vector<std::string>{"A gone.test"});
    pending_packets.erase(number);
    const auto& query = dns_test::sent().back();
    resolver.on_pdu_available(value_of(answer_to(query.message, 0x8183, 0, 0, "")), query.to);
    EXPECT_EQ(log.level_of("Could not find packet with number " + std::to_string(-number)), 4);
    EXPECT_TRUE(pending_packets.empty());
}

// A stateless answer to a literal address goes out and leaves nothing; one
// whose Via names a host keeps its record, with the transaction's time-out,
// only while it waits for the address, and ends once it has gone out.
TEST_F(pending_routing_test, a_stateless_answer_is_kept_only_while_it_waits_for_dns)
{
    mutex_guard engine(srv_run_mutex);
    sip_message request = make_request("sip:bob@pbx.test");
    request.add_via(str("SIP/2.0/UDP 127.0.0.1:5090;branch=z9hG4bK-literal"));
    send_stateless_response(sip_message(200, str("Ok"), request));
    EXPECT_TRUE(pending_packets.empty());
    EXPECT_EQ(sip_thread_queue.size(), 0);
    EXPECT_TRUE(questions().empty());

    sip_message named = make_request("sip:bob@pbx.test");
    named.add_via(str("SIP/2.0/UDP phone.test:5090;branch=z9hG4bK-named"));
    send_stateless_response(sip_message(200, str("Ok"), named));
    ASSERT_EQ(pending_packets.size(), 1u);
    EXPECT_EQ(pending_packets.begin()->second.transaction_timer.remaining_seconds(), 32);
    // No IPv6 address; the IPv4 one takes it out.
    for (size_t asked = 1; asked <= 2 && !pending_packets.empty(); asked++) {
        ASSERT_EQ(dns_test::sent().size(), asked);
        EXPECT_EQ(pending_packets.size(), 1u);
        const auto& query = dns_test::sent().back();
        const std::string reply =
            question_of(query.message) == "A phone.test"
                ? answer_to(query.message, 0x8180, 1, 0, rr(pointer(12), 1, 600, std::string("\x7f\x00\x00\x0c", 4)))
                : answer_to(query.message, 0x8180, 0, 0, "");
        resolver.on_pdu_available(value_of(reply), query.to);
    }
    EXPECT_EQ(questions(), (std::vector<std::string>{"AAAA phone.test", "A phone.test"}));
    EXPECT_TRUE(pending_packets.empty());
}

// Trunk address discovery: nothing is sent; destinations become trusted,
// discover targets inbound, and the end of the list ends the discovery.
struct discovery_record {
    std::vector<std::string> trusted, inbound, finished;
    std::vector<int> max_steps;
};
discovery_record* discovery = nullptr;

TEST_F(pending_routing_test, discovery_collects_trusted_and_inbound_addresses_and_ends)
{
    mutex_guard engine(srv_run_mutex);
    discovery_record record;
    discovery = &record;
    pending_routing_hooks.add_to_trusted = [](const str& trunk, const transport_type& transport, const ip_port& at) {
        discovery->trusted.push_back(text_of(trunk) + " " + text_of(transport_ip_port_to_text(transport, at)));
        discovery->max_steps.push_back(pending_packets.begin()->second.max_steps);
    };
    pending_routing_hooks.add_to_inbound = [](const str& trunk, const str& address) {
        discovery->inbound.push_back(text_of(trunk) + " " + text_of(address));
    };
    pending_routing_hooks.finish_trusted_address = [](const str& trunk) {
        discovery->finished.push_back(text_of(trunk));
    };
    cache("_sip._udp.d.test", dns_code_srv,
          "10 0 h1.d.test 5070\r\n20 0 h2.d.test 5071\r\n30 0 h3.d.test 5072\r\n40 0 127.0.0.29 5073\r\n");
    cache("h1.d.test", dns_code_a, "127.0.0.21");
    cache("h1.d.test", dns_code_aaaa, "[::1]");
    cache("h2.d.test", dns_code_a, "127.0.0.22");
    cache("h2.d.test", dns_code_aaaa, "");
    cache("h3.d.test", dns_code_a, "");
    cache("h3.d.test", dns_code_aaaa, "");
    cache("d.test", dns_code_a, "127.0.0.24");
    cache("d.test", dns_code_aaaa, "[::2]");
    cache("alias.d.test", dns_code_a, "other.d.test");
    cache("alias.d.test", dns_code_aaaa, "");
    cache("other.d.test", dns_code_a, "127.0.0.26");
    cache("other.d.test", dns_code_aaaa, "");

    ASSERT_TRUE(sip_sockets[str("udp:1")].bind(0, loopback4(), false));
    const uint64_t sent_before = sip_transmit;
    const int32_t number = make_packet({"srv udp _sip._udp.d.test", "discover d.test:5070", "discover 127.0.0.25",
                                        "discover [::3]:5071", "discover alias.d.test"},
                                       "sip:d.test", "DISCOVER");
    pending_packets[number].message.trunk_key = str("trunk-1");
    route_pending_packet(number);

    EXPECT_EQ(record.trusted, (std::vector<std::string>{"trunk-1 udp:127.0.0.21:5070", "trunk-1 udp:[::1]:5070",
                                                        "trunk-1 udp:127.0.0.22:5071", "trunk-1 udp:127.0.0.29:5073"}));
    // Three names in the answer, four steps more for each.
    EXPECT_EQ(record.max_steps.front(), 62);
    EXPECT_EQ(record.inbound, (std::vector<std::string>{"trunk-1 127.0.0.24:5070", "trunk-1 [::2]:5070",
                                                        "trunk-1 127.0.0.25", "trunk-1 [::3]:5071",
                                                        "trunk-1 127.0.0.26"}));
    EXPECT_EQ(record.finished, std::vector<std::string>{"trunk-1"});
    EXPECT_EQ(log.level_of("Trunk trunk-1: Received reply for discover method"), 8);
    EXPECT_TRUE(pending_packets.empty());
    EXPECT_TRUE(pending_packets_by_callid.empty());
    EXPECT_EQ(sip_transmit, sent_before);
    discovery = nullptr;
}

TEST_F(pending_routing_test, discovery_waits_for_both_address_families)
{
    mutex_guard engine(srv_run_mutex);
    const int32_t number = make_packet({"discover wait.test"}, "sip:wait.test", "DISCOVER");
    route_pending_packet(number);
    ASSERT_EQ(questions(), std::vector<std::string>{"A wait.test"});
    auto query = dns_test::sent().back();
    resolver.on_pdu_available(
        value_of(answer_to(query.message, 0x8180, 1, 0, rr(pointer(12), 1, 600, std::string("\x7f\x00\x00\x1b", 4)))),
        query.to);
    ASSERT_EQ(questions(), (std::vector<std::string>{"A wait.test", "AAAA wait.test"}));
    EXPECT_EQ(pending_packets.count(number), 1u);
    query = dns_test::sent().back();
    resolver.on_pdu_available(value_of(answer_to(query.message, 0x8183, 0, 0, "")), query.to);
    EXPECT_TRUE(pending_packets.empty());
}

// ---- Against dnsmasq ---------------------------------------------------------------

constexpr int dnsmasq_port = 5300;

const char* const route_zone =
    "no-resolv\n"
    "no-hosts\n"
    "pid-file=\n"
    "listen-address=127.0.0.1\n"
    "bind-interfaces\n"
    "port=5300\n"
    // Authoritative, so that names without records are answered at once.
    "auth-server=ns.route.test,lo\n"
    "auth-zone=route.test\n"
    "auth-soa=2024010101,hostmaster.route.test,90,60,604800\n"
    "auth-ttl=600\n"
    "host-record=t1.route.test,127.0.0.1\n"
    "host-record=t2.route.test,127.0.0.1\n"
    // SRV priority: listed second, tried first.
    "srv-host=_sip._udp.srv.route.test,t2.route.test,5082,20,0\n"
    "srv-host=_sip._udp.srv.route.test,t1.route.test,5081,10,0\n"
    // NAPTR order, then preference.
    "naptr-record=naptr.route.test,20,10,S,SIP+D2U,,_sip._udp.far.route.test\n"
    "naptr-record=naptr.route.test,10,20,S,SIP+D2T,,_sip._tcp.near.route.test\n"
    "naptr-record=naptr.route.test,10,10,S,SIP+D2U,,_sip._udp.near.route.test\n"
    "srv-host=_sip._udp.near.route.test,t1.route.test,5083,10,0\n"
    "srv-host=_sip._udp.far.route.test,t1.route.test,5084,10,0\n"
    "srv-host=_sip._tcp.near.route.test,t1.route.test,5085,10,0\n"
    // Names with addresses only.
    "host-record=plain.route.test,127.0.0.1,::1\n"
    "host-record=four.route.test,127.0.0.1\n"
    "srv-host=_sips._tcp.secure.route.test,t1.route.test,5086,10,0\n"
    "naptr-record=4.3.2.1.route.test,10,100,U,E2U+sip,!^.*$!sip:four.route.test:5087!,\n"
    // Failover: the first target refuses.
    "srv-host=_sip._udp.fail.route.test,t1.route.test,5088,10,0\n"
    "srv-host=_sip._udp.fail.route.test,t2.route.test,5089,20,0\n";

// A namespace with only loopback up and dnsmasq serving the zone in it.
struct route_dns_server : dnsmasq_in_namespace {
    route_dns_server() : dnsmasq_in_namespace("route", route_zone, dnsmasq_port, "t1.route.test") {}
};

std::vector<std::string>* asked = nullptr;

// The SIP thread's way out for queries, with each question noted.
void noting_sender(const ip_port& destination, const str& query)
{
    // On a loaded machine the resolver may repeat a query whose answer is
    // late: a resend is the same question, not a new step of the routing.
    if (asked && (asked->empty() || asked->back() != question_of(query))) asked->push_back(question_of(query));
    send_dns_packet(destination, query);
}

// A UDP socket of the test where a request is expected.
struct udp_peer {
    int fd = -1;
    std::string received;

    bool open(const str& address, int port)
    {
        const bool ipv6 = address.length() == 16;
        fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return false;
        if (ipv6) {
            sockaddr_in6 where{};
            ip_port_to_sockaddr6(ip_port(address, port), where);
            return bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
        }
        sockaddr_in where{};
        ip_port_to_sockaddr(ip_port(address, port), where);
        return bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    }
    bool got()
    {
        if (!received.empty()) return true;
        char buffer[65536];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) received.assign(buffer, size_t(n));
        return !received.empty();
    }
    std::string request_line() const { return received.substr(0, received.find("\r\n")); }
    ~udp_peer()
    {
        if (fd >= 0) close(fd);
    }
};

// A TCP listener of the test that reads what the first connection brings.
struct tcp_peer {
    int listener = -1;
    int accepted = -1;
    std::string received;

    bool open(int port)
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in where{};
        ip_port_to_sockaddr(ip_port(loopback4(), port), where);
        return listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
               listen(listener, 4) == 0;
    }
    bool got()
    {
        if (accepted < 0) accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted < 0) return false;
        char buffer[65536];
        const ssize_t n = recv(accepted, buffer, sizeof buffer, 0);
        if (n > 0) received.append(buffer, size_t(n));
        return !received.empty();
    }
    ~tcp_peer()
    {
        if (accepted >= 0) close(accepted);
        if (listener >= 0) close(listener);
    }
};

route_dns_server* dns_server = nullptr;

// Each test runs in the server's namespace with the engine's own DNS client
// sockets and SIP UDP sockets on 127.0.0.1 and (when it works) ::1; the
// test's loop hands DNS answers to the resolver as the SIP thread does.
class routing_against_dnsmasq : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dns_server = new route_dns_server; }
    static void TearDownTestSuite()
    {
        delete dns_server;
        dns_server = nullptr;
    }

    // The engine mutex is taken only once the peer is up, and given back by
    // TearDown when it was: more than the analysis follows.
    void SetUp() override NO_THREAD_SAFETY_ANALYSIS
    {
        REQUIRE_PROGRAMS("ip", "dnsmasq", "dig");
        if (!dns_server->ready) PEER_MISSING("dnsmasq did not come up in namespace " << dns_server->ns.name);
        inside = std::make_unique<inside_namespace>(dns_server->ns.name);
        ASSERT_TRUE(inside->entered);
        scene = std::make_unique<dns_test::resolver_scene>();
        rtimestamp_source = monotonic_clock;
        dns_test::replace_file(scene->resolv, "nameserver 127.0.0.1\n");
        dns_port_override = dnsmasq_port;
        saved_ipv4 = ipv4_enabled;
        saved_ipv6 = ipv6_enabled;
        ipv6 = ipv6_loopback_usable();
        ipv4_enabled = true;
        ipv6_enabled = ipv6;
        srv_run_mutex.lock();
        locked = true;
        clear_pending_packets();
        sip_connections.clear();
        sip_close_ports();
        open_sip_dns_sockets();
        asked = &questions;
        dns_sender_hooks.send = noting_sender;
        ASSERT_TRUE(sip_sockets[str("udp:1")].bind(0, loopback4(), false));
        if (ipv6) {
            ASSERT_TRUE(sip_sockets[str("udp:2")].bind(0, loopback6(), false));
        }
    }
    void TearDown() override NO_THREAD_SAFETY_ANALYSIS
    {
        if (!scene) return;
        clear_pending_packets();
        sip_connections.clear();
        sip_close_ports();
        dns_client_udp4.close();
        dns_client_udp6.close();
        dns_sender_hooks.send = nullptr;
        asked = nullptr;
        while (sip_thread_queue.size() > 0) sip_thread_queue.next();
        if (locked) srv_run_mutex.unlock();
        scene.reset();
        inside.reset();
        ipv4_enabled = saved_ipv4;
        ipv6_enabled = saved_ipv6;
    }

    // Serves the DNS client sockets, the stream connections and the due
    // engine timers (a query lost on a busy machine is asked again, as the
    // engine timer thread would) until done holds; false when the bound
    // passed first.
    bool serve_until(const std::function<bool()>& done, int limit_ms = 10000) REQUIRES(srv_run_mutex)
    {
        const auto deadline = steady_clock::now() + milliseconds(limit_ms);
        while (!done()) {
            if (steady_clock::now() >= deadline) return false;
            rtimestamp now;
            int id = 0;
            while (sip_thread_queue.size() > 0 && sip_thread_queue.delay(now, id, false) == 0) sip_thread_queue.next();
            for (udp* socket : {&dns_client_udp4, &dns_client_udp6}) {
                if (socket->get_socket() < 0) continue;
                pollfd p{socket->get_socket(), POLLIN, 0};
                if (poll(&p, 1, 5) <= 0) continue;
                str data;
                ip_port source;
                socket->recv(data, source);
                if (!data.empty()) resolver.on_pdu_available(data, source);
            }
            streams.pass(0);
        }
        return true;
    }
    // The request goes out as the engine sends every request.
    void send_request(const char* uri) REQUIRES(srv_run_mutex) { send_packet(make_request(uri)); }
    const pending_packet& the_packet() { return pending_packets.begin()->second; }

    std::unique_ptr<inside_namespace> inside;
    std::unique_ptr<dns_test::resolver_scene> scene;
    std::vector<std::string> questions;
    serving_loop streams;
    bool ipv6 = false, locked = false;
    bool saved_ipv4 = true, saved_ipv6 = true;
};

TEST_F(routing_against_dnsmasq, srv_priority_decides_the_first_destination)
{
    mutex_guard engine(srv_run_mutex);
    udp_peer t1, t2;
    ASSERT_TRUE(t1.open(loopback4(), 5081));
    ASSERT_TRUE(t2.open(loopback4(), 5082));
    send_request("sip:srv.route.test");
    ASSERT_TRUE(serve_until([&] { return t1.got(); }));
    EXPECT_EQ(t1.request_line(), "OPTIONS sip:srv.route.test SIP/2.0");
    EXPECT_FALSE(t2.got());
    EXPECT_EQ(questions, (std::vector<std::string>{"NAPTR srv.route.test", "SRV _sip._tls.srv.route.test",
                                                  "SRV _sips._tcp.srv.route.test", "SRV _sip._tcp.srv.route.test",
                                                  "SRV _sip._udp.srv.route.test", "A t1.route.test"}));
    EXPECT_EQ(destination_of(the_packet()), "udp 127.0.0.1:5081");
}

TEST_F(routing_against_dnsmasq, naptr_order_and_preference_choose_the_service)
{
    mutex_guard engine(srv_run_mutex);
    udp_peer near_udp, far_udp;
    ASSERT_TRUE(near_udp.open(loopback4(), 5083));
    ASSERT_TRUE(far_udp.open(loopback4(), 5084));
    send_request("sip:naptr.route.test");
    ASSERT_TRUE(serve_until([&] { return near_udp.got(); }));
    EXPECT_FALSE(far_udp.got());
    // The TCP service of the same order waits behind; the order 20 is gone.
    const std::vector<std::string> left = targets_of(the_packet());
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left.back(), "srv tcp _sip._tcp.near.route.test");
    for (const std::string& target : left) EXPECT_EQ(target.find("far"), std::string::npos) << target;
}

TEST_F(routing_against_dnsmasq, without_naptr_and_srv_the_addresses_of_the_name_are_used)
{
    mutex_guard engine(srv_run_mutex);
    udp_peer four;
    ASSERT_TRUE(four.open(loopback4(), 5060));
    send_request("sip:four.route.test");
    ASSERT_TRUE(serve_until([&] { return four.got(); }));
    EXPECT_EQ(four.request_line(), "OPTIONS sip:four.route.test SIP/2.0");
    if (ipv6) {
        // AAAA first, and four.route.test has none.
        EXPECT_EQ(questions.back(), "A four.route.test");
        EXPECT_EQ(questions[questions.size() - 2], "AAAA four.route.test");

        udp_peer plain6;
        ASSERT_TRUE(plain6.open(loopback6(), 5060));
        send_request("sip:plain.route.test");
        ASSERT_TRUE(serve_until([&] { return plain6.got(); }));
        EXPECT_EQ(plain6.request_line(), "OPTIONS sip:plain.route.test SIP/2.0");
        EXPECT_EQ(destination_of(pending_packets.begin()->second), "udp [::1]:5060");
    }
}

TEST_F(routing_against_dnsmasq, an_explicit_port_skips_naptr_and_srv)
{
    mutex_guard engine(srv_run_mutex);
    udp_peer peer;
    ASSERT_TRUE(peer.open(loopback4(), 5090));
    send_request("sip:plain.route.test:5090");
    ASSERT_TRUE(serve_until([&] { return peer.got(); }));
    EXPECT_EQ(questions, std::vector<std::string>{"A plain.route.test"});
}

TEST_F(routing_against_dnsmasq, the_transport_parameter_chooses_tcp)
{
    mutex_guard engine(srv_run_mutex);
    tcp_peer peer;
    ASSERT_TRUE(peer.open(5060));
    send_request("sip:four.route.test;transport=tcp");
    ASSERT_TRUE(serve_until([&] { return peer.got() && peer.received.find("\r\n\r\n") != std::string::npos; }));
    EXPECT_EQ(peer.received.substr(0, peer.received.find("\r\n")), "OPTIONS sip:four.route.test;transport=tcp SIP/2.0");
    EXPECT_NE(peer.received.find("Via: SIP/2.0/TCP "), std::string::npos);
    EXPECT_EQ(questions, std::vector<std::string>{"A four.route.test"});
}

TEST_F(routing_against_dnsmasq, sips_goes_over_tls_to_the_sips_service)
{
    mutex_guard engine(srv_run_mutex);
    const sip_tls_functions saved = sip_tls;
    sip_tls = sip_tls_engine_functions;
    // The binding leaves the client set-up to start-up, which gives it the
    // system domain.
    sip_tls.start_client = [](sip_tls_endpoint* endpoint, const str& peer, const str& alternative,
                              const str& description) {
        sip_tls_start_client(endpoint, peer, alternative, 0, description);
    };
    tcp_peer peer;
    ASSERT_TRUE(peer.open(5086));
    send_request("sips:secure.route.test");
    // A TLS handshake record (content type 22) arrives, not SIP text.
    const bool arrived = serve_until([&] { return peer.got(); });
    sip_connections.clear();
    sip_tls = saved;
    ASSERT_TRUE(arrived);
    EXPECT_EQ(static_cast<unsigned char>(peer.received[0]), 0x16);
    EXPECT_EQ(destination_of(the_packet()), "tls 127.0.0.1:5086");
    EXPECT_EQ(text_of(the_packet().peer_name), "t1.route.test");
    for (const std::string& question : questions) {
        EXPECT_EQ(question.find("_sip._udp"), std::string::npos) << question;
        EXPECT_EQ(question.find("_sip._tcp"), std::string::npos) << question;
    }
}

TEST_F(routing_against_dnsmasq, maddr_names_the_destination_without_dns)
{
    mutex_guard engine(srv_run_mutex);
    udp_peer peer;
    ASSERT_TRUE(peer.open(loopback4(), 5060));
    send_request("sip:bob@nowhere.route.test;maddr=127.0.0.1");
    ASSERT_TRUE(serve_until([&] { return peer.got(); }));
    EXPECT_TRUE(questions.empty());
}

TEST_F(routing_against_dnsmasq, enum_maps_the_number_to_a_sip_uri)
{
    mutex_guard engine(srv_run_mutex);
    udp_peer peer;
    ASSERT_TRUE(peer.open(loopback4(), 5087));
    send_request("sip:+1234@route.test;enum=true");
    ASSERT_TRUE(serve_until([&] { return peer.got(); }));
    EXPECT_EQ(peer.request_line(), "OPTIONS sip:four.route.test:5087 SIP/2.0");
    EXPECT_EQ(questions.front(), "NAPTR 4.3.2.1.route.test");
}

// The first SRV target refuses (nothing listens there); the refusal, as the
// SIP thread reports it, moves the request on to the next target.
TEST_F(routing_against_dnsmasq, a_refused_destination_fails_over_to_the_next_target)
{
    mutex_guard engine(srv_run_mutex);
    udp_peer second;
    ASSERT_TRUE(second.open(loopback4(), 5089));
    send_request("sip:fail.route.test");
    ASSERT_TRUE(serve_until([&] { return destination_of(the_packet()) == "udp 127.0.0.1:5088"; }));
    EXPECT_FALSE(second.got());
    on_connection_refused(str("udp"), ip_port(loopback4(), 5088));
    ASSERT_TRUE(serve_until([&] { return second.got(); }));
    EXPECT_EQ(second.request_line(), "OPTIONS sip:fail.route.test SIP/2.0");
    EXPECT_EQ(destination_of(the_packet()), "udp 127.0.0.1:5089");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
