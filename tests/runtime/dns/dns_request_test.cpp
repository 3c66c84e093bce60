// Queries in flight: joining, the search domain, refused names, random ids,
// the retry schedule against a silent server (on the fake clock, running the
// engine timer queue by hand), forged answers (wrong port, address, id or
// question), the choice of server, the resolver file read again only when it
// changed, and the whole road against dnsmasq in a network namespace the test
// builds, compared with dig's answers for the same names.
#include "runtime/dns/dns_resolver.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>

#include "core/text/random.h"
#include "runtime/dns/dns_message.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/runtime/dns/dns_test_util.h"
#include "tests/support/network_namespace.h"

namespace VANTREL_TEST_FILE_ID {

using namespace dns_test;

namespace {

std::string question_of(const str& query)
{
    str name;
    int next = 0;
    EXPECT_TRUE(read_dns_name(query, 12, name, next));
    return text_of(name);
}

std::string destination_of(const sent_packet& p)
{
    return text_of(ip_port_to_text(p.to));
}

const std::string ten_0_0_5("\x0a\x00\x00\x05", 4);

void deliver(const std::string& message, const char* from = "192.0.2.1", int port = 53) REQUIRES(srv_run_mutex)
{
    resolver.on_pdu_available(value_of(message), ip_port(address(from), port));
}

// ---- Starting and joining ------------------------------------------------------------

void ask_again(const str& text)
{
    note_callback(text);
    resolver.request_dns(str("join.example.com"), dns_code_a, noting("second round"));
}

TEST(dns_requests, equal_requests_share_one_query_and_callbacks_run_in_order)
{
    mutex_guard engine(srv_run_mutex);
    resolver_scene scene;
    dns_log_capture log;
    resolver.request_dns(str("join.example.com"), dns_code_a, noting("first"));
    resolver.request_dns(str("JOIN.Example.COM"), dns_code_a, callback_argument(ask_again, str("second")));
    resolver.request_dns(str("join.example.com"), dns_code_aaaa, noting("six"));
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(destination_of(sent()[0]), "192.0.2.1:53");
    EXPECT_EQ(question_of(sent()[0].message), "join.example.com");
    EXPECT_EQ(resolver.requests_in_flight(), 2);
    EXPECT_TRUE(log.has("DNS: we have already a request pending for this address A join.example.com"));
    EXPECT_TRUE(log.has("DNS: Use DNS server 192.0.2.1"));
    EXPECT_TRUE(log.has("DNS: Request join.example.com from server 192.0.2.1"));

    const str first = sent()[0].message;
    deliver(answer_to(first, 0x8180, 1, 0, rr(pointer(12), 1, 600, ten_0_0_5)));
    EXPECT_EQ(called(), (std::vector<std::string>{"first", "second"}));
    str value;
    EXPECT_TRUE(resolver.cache_lookup(str("join.example.com"), dns_code_a, value));
    EXPECT_EQ(value, str("10.0.0.5"));

    // The callback asked again for the same name and type: a new query.
    ASSERT_EQ(sent().size(), 3u);
    EXPECT_EQ(question_of(sent()[2].message), "join.example.com");
    EXPECT_EQ(resolver.requests_in_flight(), 2);
    // The finished query's id is answered no more.
    deliver(answer_to(first, 0x8180, 1, 0, rr(pointer(12), 1, 600, ten_0_0_5)));
    EXPECT_EQ(called().size(), 2u);
}

TEST(dns_requests, search_domain_and_refused_names)
{
    mutex_guard engine(srv_run_mutex);
    resolver_scene scene;
    dns_log_capture log;
    replace_file(scene.resolv, "nameserver 192.0.2.1\nsearch corp.example\n");
    resolver.request_dns(str("Host"), dns_code_a, noting("host"));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(question_of(sent()[0].message), "host.corp.example");
    deliver(answer_to(sent()[0].message, 0x8180, 1, 0, rr(pointer(12), 1, 600, ten_0_0_5)));
    str value;
    EXPECT_TRUE(resolver.cache_lookup(str("host"), dns_code_a, value));
    EXPECT_EQ(value, str("10.0.0.5"));
    EXPECT_NE(text_of(resolver.json_stringify()).find("\"name\":\"host.corp.example\""), std::string::npos);

    // A trailing dot makes a name absolute.
    resolver.request_dns(str("absolute."), dns_code_a, noting("absolute"));
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(question_of(sent()[1].message), "absolute");

    const std::string label64(64, 'x');
    const std::string refused[] = {"", "a b.example", "bad\r\n.example", "tab\t.example", label64 + ".example",
                                   "a..b.example", ".lead.example"};
    for (const std::string& name : refused) resolver.request_dns(value_of(name), dns_code_a, noting("refused"));
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(resolver.requests_in_flight(), 1);
    EXPECT_TRUE(log.has("DNS: Cannot resolve empty DNS address"));
    EXPECT_TRUE(log.has("DNS: Cannot resolve invalid DNS address 6120622e6578616d706c65"));
    advance_ms(30000, 500);
    for (const std::string& c : called()) EXPECT_NE(c, "refused");
}

// ---- Ids -------------------------------------------------------------------------

void fill_ab(void* buffer, int n)
{
    std::fill_n(static_cast<unsigned char*>(buffer), n, 0xab);
}

void fill_zero(void* buffer, int n)
{
    std::fill_n(static_cast<unsigned char*>(buffer), n, 0);
}

TEST(dns_requests, ids_come_from_the_random_source_and_stay_unique_in_flight)
{
    resolver_scene scene;
    random_source = fill_ab;
    resolver.request_dns(str("one.example"), dns_code_a, noting("one"));
    resolver.request_dns(str("two.example"), dns_code_a, noting("two"));
    random_source = fill_zero;
    resolver.request_dns(str("three.example"), dns_code_a, noting("three"));
    random_source = system_random;
    ASSERT_EQ(sent().size(), 3u);
    EXPECT_EQ(dns_message_id(sent()[0].message), 0xabab);
    EXPECT_EQ(dns_message_id(sent()[1].message), 0xabac);
    EXPECT_EQ(dns_message_id(sent()[2].message), 1);  // never 0

    // From the kernel's generator, ids of many queries differ.
    std::map<int, int> seen;
    for (int i = 0; i < 200; i++) {
        resolver.request_dns(value_of("n" + std::to_string(i) + ".example"), dns_code_a, noting("n"));
        seen[dns_message_id(sent().back().message)]++;
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(resolver.requests_in_flight(), 203);
}

// ---- Retries ------------------------------------------------------------------------

TEST(dns_requests, a_silent_server_sees_the_retry_schedule_and_the_give_up)
{
    resolver_scene scene;
    dns_log_capture log;
    const int64_t start_ms = fake_now_ns() / 1000000;
    resolver.request_dns(str("silent.example.com"), dns_code_a, noting("given up"));
    const int id = dns_message_id(sent().at(0).message);

    advance_ms(19499, 1);
    EXPECT_TRUE(called().empty());
    std::vector<std::pair<int64_t, std::string>> seen;
    for (const sent_packet& p : sent()) {
        seen.push_back({p.at_ms - start_ms, destination_of(p)});
        EXPECT_EQ(p.message, sent()[0].message);  // the same query, the same id
    }
    std::vector<std::pair<int64_t, std::string>> expected{{0, "192.0.2.1:53"}};
    for (int64_t at : {500, 1500, 3500, 7500, 11500, 15500}) {
        expected.push_back({at, "192.0.2.1:53"});
        expected.push_back({at, "192.0.2.2:53"});
    }
    EXPECT_EQ(seen, expected);

    advance_ms(1, 1);
    EXPECT_EQ(called(), (std::vector<std::string>{"given up"}));
    EXPECT_EQ(resolver.requests_in_flight(), 0);
    EXPECT_TRUE(log.has("DNS: 7 retry attempts failed for Id " + std::to_string(id) + ". Giving up..."));
    EXPECT_EQ(text_of(resolver.json_stringify()),
              "[{\"type\":\"A\",\"name\":\"silent.example.com\",\"value\":\"\",\"duration\":60}]");
    str value;
    EXPECT_TRUE(resolver.cache_lookup(str("silent.example.com"), dns_code_a, value));
    EXPECT_TRUE(value.empty());

    advance_ms(60000, 100);
    EXPECT_FALSE(resolver.cache_lookup(str("silent.example.com"), dns_code_a, value));
    EXPECT_EQ(called().size(), 1u);
    EXPECT_EQ(sent().size(), expected.size());
}

TEST(dns_requests, without_any_server_the_schedule_still_ends)
{
    resolver_scene scene;
    dns_log_capture log;
    replace_file(scene.resolv, "# nothing configured\n");
    resolver.request_dns(str("nowhere.example"), dns_code_a, noting("ended"));
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(log.has("DNS: No server found"));
    advance_ms(19500, 100);
    EXPECT_EQ(called(), (std::vector<std::string>{"ended"}));
    EXPECT_TRUE(sent().empty());
}

// ---- Forged answers -----------------------------------------------------------------

TEST(dns_requests, answers_from_elsewhere_or_to_other_questions_are_ignored)
{
    mutex_guard engine(srv_run_mutex);
    resolver_scene scene;
    dns_log_capture log;
    resolver.request_dns(str("www.example.com"), dns_code_a, noting("done"));
    const str query = sent().at(0).message;
    const std::string good = answer_to(query, 0x8180, 1, 0, rr(pointer(12), 1, 600, ten_0_0_5));

    std::string wrong_id = good;
    wrong_id[1] = char(wrong_id[1] ^ 1);
    std::string other_name = text_of(query).substr(0, 12);
    other_name = answer_to(query, 0x8180, 1, 0, "").substr(0, 12) + question("www.example.org", 1) +
                 rr(pointer(12), 1, 600, ten_0_0_5);
    const std::string other_type = answer_to(query, 0x8180, 1, 0, "").substr(0, 12) +
                                   question("www.example.com", 28) + rr(pointer(12), 1, 600, ten_0_0_5);
    std::string two_questions = answer_to(query, 0x8180, 1, 0, "").substr(0, 12) + question("www.example.com", 1) +
                                question("www.example.com", 1) + rr(pointer(12), 1, 600, ten_0_0_5);
    two_questions[5] = 2;
    std::string class_chaos = answer_to(query, 0x8180, 1, 0, "").substr(0, 12) + name("www.example.com") + u16(1) +
                              u16(3) + rr(pointer(12), 1, 600, ten_0_0_5);
    std::string as_query = good;
    as_query[2] = char(as_query[2] & 0x7f);

    struct {
        const char* what;
        std::string message;
        const char* from;
        int port;
    } forged[] = {
        {"from another port", good, "192.0.2.1", 5353},
        {"from another address", good, "192.0.2.66", 53},
        {"from the other configured server, never asked yet", good, "192.0.2.2", 53},
        {"with another id", wrong_id, "192.0.2.1", 53},
        {"for another name", other_name, "192.0.2.1", 53},
        {"for another type", other_type, "192.0.2.1", 53},
        {"with two questions", two_questions, "192.0.2.1", 53},
        {"for another class", class_chaos, "192.0.2.1", 53},
        {"that is a query", as_query, "192.0.2.1", 53},
        {"cut short", good.substr(0, 20), "192.0.2.1", 53},
    };
    for (const auto& f : forged) {
        deliver(f.message, f.from, f.port);
        EXPECT_TRUE(called().empty()) << f.what;
        EXPECT_EQ(resolver.cache_size(), 0) << f.what;
        EXPECT_EQ(resolver.requests_in_flight(), 1) << f.what;
    }
    EXPECT_TRUE(log.has("DNS: Answer " + std::to_string(dns_message_id(query)) +
                        " from 192.0.2.1:5353, where the query did not go, ignored"));
    EXPECT_TRUE(log.has("DNS: Answer " + std::to_string(dns_message_id(query)) +
                        " does not answer the question A www.example.com, ignored"));

    deliver(good);
    EXPECT_EQ(called(), (std::vector<std::string>{"done"}));
    str value;
    EXPECT_TRUE(resolver.cache_lookup(str("www.example.com"), dns_code_a, value));
    EXPECT_EQ(value, str("10.0.0.5"));
}

TEST(dns_requests, the_server_that_answers_a_resend_becomes_the_preferred_one)
{
    mutex_guard engine(srv_run_mutex);
    resolver_scene scene;
    resolver.request_dns(str("a.example.com"), dns_code_a, noting("a"));
    EXPECT_EQ(text_of(ip_to_text(resolver.preferred_server(), false)), "192.0.2.1");
    advance_ms(500);
    ASSERT_EQ(sent().size(), 3u);  // the first resend went to both servers
    const str query = sent()[0].message;
    deliver(answer_to(query, 0x8180, 1, 0, rr(pointer(12), 1, 600, ten_0_0_5)), "192.0.2.2");
    EXPECT_EQ(called(), (std::vector<std::string>{"a"}));
    EXPECT_EQ(text_of(ip_to_text(resolver.preferred_server(), false)), "192.0.2.2");

    resolver.request_dns(str("b.example.com"), dns_code_a, noting("b"));
    ASSERT_EQ(sent().size(), 4u);
    EXPECT_EQ(destination_of(sent()[3]), "192.0.2.2:53");
    // The other server was not asked this time: its answer does not count.
    deliver(answer_to(sent()[3].message, 0x8180, 1, 0, rr(pointer(12), 1, 600, ten_0_0_5)), "192.0.2.1");
    EXPECT_EQ(called().size(), 1u);
}

TEST(dns_requests, link_local_multicast_groups_are_asked_on_their_port_and_answered_by_any_host)
{
    mutex_guard engine(srv_run_mutex);
    resolver_scene scene;
    replace_file(scene.resolv, "nameserver 224.0.0.252\n");
    resolver.request_dns(str("printer.local"), dns_code_a, noting("llmnr"));
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(destination_of(sent()[0]), "224.0.0.252:5355");
    const std::string reply = answer_to(sent()[0].message, 0x8180, 1, 0, rr(pointer(12), 1, 30, ten_0_0_5));
    deliver(reply, "192.0.2.77", 53);
    EXPECT_TRUE(called().empty());
    deliver(reply, "192.0.2.77", 5355);
    EXPECT_EQ(called(), (std::vector<std::string>{"llmnr"}));
}

// ---- Against dnsmasq ----------------------------------------------------------------

// A namespace with only loopback up, and dnsmasq answering in it.
struct dnsmasq_in_namespace {
    static constexpr int port = 5300;
    test_namespace ns{"dns"};
    peer_process server;
    bool ready = false;

    dnsmasq_in_namespace()
    {
        if (!ns.ready) return;
        const std::vector<std::string> args = {
            "ip", "netns", "exec", ns.name, "dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null", "--no-resolv",
            "--no-hosts", "--pid-file=", "--listen-address=127.0.0.1", "--bind-interfaces",
            "--port=" + std::to_string(port),
            // Authoritative for the zone, so that negative answers carry the SOA.
            "--auth-server=ns.example.test,lo", "--auth-zone=example.test",
            "--auth-soa=2024010101,hostmaster.example.test,90,60,604800", "--auth-ttl=600",
            "--host-record=sip.example.test,10.0.0.5,fd00::5", "--host-record=sip2.example.test,10.0.0.6",
            "--srv-host=_sip._udp.example.test,sip.example.test,5060,10,60",
            "--srv-host=_sip._udp.example.test,sip2.example.test,5062,20,40",
            "--naptr-record=example.test,100,10,S,SIP+D2U,,_sip._udp.example.test",
            "--naptr-record=enum.example.test,10,100,U,E2U+sip,!^.*$!sip:info@example.test!,",
            "--cname=www.example.test,alias.example.test", "--cname=alias.example.test,sip.example.test"};
        if (!server.start(args, "/dev/null", "/dev/null")) return;
        // Ready once it answers.
        ready = wait_until([&] { return !dig("sip.example.test", "A").empty(); }, std::chrono::seconds(10),
                           std::chrono::milliseconds(100));
    }

    // dig's answer section: one line per record, "owner ttl class type rdata".
    std::string dig(const std::string& name, const std::string& type) const
    {
        return command_output(ns.exec("dig @127.0.0.1 -p " + std::to_string(port) +
                                      " +noall +answer +time=1 +tries=1 " + name + " " + type + " 2>/dev/null"));
    }
};

std::string strip_dot(const std::string& name)
{
    return !name.empty() && name.back() == '.' ? name.substr(0, name.size() - 1) : name;
}

// Reads one quoted <character-string> of dig's output.
std::string quoted(std::istringstream& in)
{
    std::string word;
    in >> std::ws;
    if (in.peek() != '"') {
        in >> word;
        return word;
    }
    in.get();
    std::getline(in, word, '"');
    return word;
}

// dig's records as the cache holds them: key "TYPE owner" to the value.
std::map<std::string, std::vector<std::string>> expected_from_dig(const std::string& output)
{
    std::map<std::string, std::vector<std::string>> values;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string owner, ttl, rclass, type;
        if (!(in >> owner >> ttl >> rclass >> type)) continue;
        std::string value;
        if (type == "A") {
            in >> value;
        } else if (type == "AAAA") {
            in >> value;
            value = "[" + value + "]";
        } else if (type == "CNAME") {
            in >> value;
            value = strip_dot(value);
        } else if (type == "SRV") {
            std::string priority, weight, port, target;
            in >> priority >> weight >> port >> target;
            value = priority + " " + weight + " " + strip_dot(target) + " " + port + "\r\n";
        } else if (type == "NAPTR") {
            std::string order, preference;
            in >> order >> preference;
            value = order + " " + preference;
            for (int i = 0; i < 3; i++) {
                std::string field = quoted(in);
                value += " " + (field.empty() ? std::string("-") : field);
            }
            std::string replacement;
            in >> replacement;
            value += " " + (replacement == "." ? std::string() : strip_dot(replacement)) + "\r\n";
        } else {
            continue;
        }
        values[type + " " + strip_dot(owner)].push_back(value);
    }
    return values;
}

// The lines of a cached value, sorted (the server may shuffle equal records).
std::vector<std::string> sorted_lines(const std::string& value, bool multi_line)
{
    std::vector<std::string> lines;
    if (!multi_line) return {value};
    size_t start = 0;
    while (start < value.size()) {
        size_t end = value.find("\r\n", start);
        if (end == std::string::npos) end = value.size();
        lines.push_back(value.substr(start, end + 2 - start));
        start = end + 2;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

int type_code_of(const std::string& type)
{
    if (type == "A") return dns_code_a;
    if (type == "AAAA") return dns_code_aaaa;
    if (type == "SRV") return dns_code_srv;
    if (type == "NAPTR") return dns_code_naptr;
    return dns_code_cname;
}

udp* client_socket = nullptr;

void send_on_loopback(const ip_port& destination, const str& message)
{
    client_socket->set(destination);
    client_socket->send(message);
}

// Hands every answer to the resolver until nothing is in flight (at most 5 s).
void receive_answers() REQUIRES(srv_run_mutex)
{
    for (int i = 0; i < 50 && resolver.requests_in_flight() > 0; i++) {
        pollfd p{client_socket->get_socket(), POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        str data;
        ip_port source;
        client_socket->recv(data, source);
        if (!data.empty()) resolver.on_pdu_available(data, source);
    }
}

TEST(dns_requests, answers_from_dnsmasq_equal_digs)
{
    mutex_guard engine(srv_run_mutex);
    REQUIRE_PROGRAMS("ip", "dnsmasq", "dig");
    dnsmasq_in_namespace peer;
    if (!peer.ready) PEER_MISSING("dnsmasq did not come up in namespace " << peer.ns.name << " (needs root)");

    resolver_scene scene;
    replace_file(scene.resolv, "nameserver 127.0.0.1\n");
    dns_port_override = dnsmasq_in_namespace::port;
    inside_namespace inside(peer.ns.name);
    ASSERT_TRUE(inside.entered);
    udp socket;
    ASSERT_TRUE(socket.bind(0, address("127.0.0.1"), true));
    client_socket = &socket;
    dns_sender_hooks.send = send_on_loopback;

    const std::pair<std::string, std::string> questions[] = {
        {"sip.example.test", "A"},     {"sip.example.test", "AAAA"}, {"_sip._udp.example.test", "SRV"},
        {"example.test", "NAPTR"},     {"enum.example.test", "NAPTR"}, {"www.example.test", "A"},
        {"alias.example.test", "A"},   {"Sip2.Example.Test", "A"},
    };
    for (const auto& [name, type] : questions) {
        const auto expected = expected_from_dig(peer.dig(name, type));
        ASSERT_FALSE(expected.empty()) << name << " " << type;
        resolver.request_dns(value_of(name), type_code_of(type), noting("answered"));
        receive_answers();
        ASSERT_EQ(resolver.requests_in_flight(), 0) << name << " " << type;
        for (const auto& [key, records] : expected) {
            const std::string record_type = key.substr(0, key.find(' '));
            const std::string owner = key.substr(key.find(' ') + 1);
            str value;
            ASSERT_TRUE(resolver.cache_lookup(value_of(owner), type_code_of(record_type), value)) << key;
            const bool multi = record_type == "SRV" || record_type == "NAPTR";
            std::vector<std::string> want;
            if (multi) {
                for (const std::string& r : records) want.push_back(r);
                std::sort(want.begin(), want.end());
            } else {
                want.push_back(records.back());  // one value per name and type: the last
            }
            EXPECT_EQ(sorted_lines(text_of(value), multi), want) << key;
        }
    }
    EXPECT_EQ(called().size(), std::size(questions));

    // The user's walk from an alias ends at the address dig gives for the
    // chain's end.
    EXPECT_EQ(text_of(resolver.follow_cname(str("www.example.test"))), "sip.example.test");
    str value;
    ASSERT_TRUE(resolver.cache_lookup(str("www.example.test"), dns_code_a, value));
    EXPECT_EQ(text_of(value) + "\n", command_output(peer.ns.exec("dig @127.0.0.1 -p " +
                                                                std::to_string(dnsmasq_in_namespace::port) +
                                                                " +short sip.example.test A")));

    // Negative answers: dig sees no records; the resolver keeps a negative
    // entry for the SOA's MINIMUM (600), not its REFRESH (90).
    for (const auto& [name, type] : {std::pair<std::string, std::string>{"nothere.example.test", "A"},
                                     {"sip2.example.test", "AAAA"}}) {
        EXPECT_TRUE(expected_from_dig(peer.dig(name, type)).empty()) << name;
        resolver.request_dns(value_of(name), type_code_of(type), noting("negative"));
        receive_answers();
        ASSERT_TRUE(resolver.cache_lookup(value_of(name), type_code_of(type), value)) << name;
        EXPECT_TRUE(value.empty()) << name;
        EXPECT_NE(text_of(resolver.json_stringify()).find("{\"type\":\"" + type + "\",\"name\":\"" + name +
                                                          "\",\"value\":\"\",\"duration\":600}"),
                  std::string::npos)
            << text_of(resolver.json_stringify());
    }

    dns_sender_hooks.send = nullptr;
    client_socket = nullptr;
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
