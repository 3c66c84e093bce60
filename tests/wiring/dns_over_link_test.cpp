// The control half's DNS questions answered through the engine, as the
// start-up wiring joins the halves: each question leaves as a DNSRequest on
// the engine's queue, drained by an engine timer thread; the engine's
// resolver asks a dnsmasq in a network namespace of the test's own through
// its DNS client sockets (served here as the SIP thread serves them); the
// DNSResponse crosses back on the control queue, drained by a control timer
// thread, to the client whose key Arg names.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "clients/http_client.h"
#include "runtime/settings/settings.h"
#include "core/string/str.h"
#include "ctrl/dns_link.h"
#include "engine/dns_commands.h"
#include "runtime/clock/timestamp.h"
#include "runtime/dns/dns_message.h"
#include "runtime/dns/dns_resolver.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "runtime/timer/timer_thread.h"
#include "sip/transport/sip_thread.h"
#include "tests/runtime/dns/dns_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/str_test_util.h"
#include "tests/support/dnsmasq_in_namespace.h"
#include "wiring/wiring.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace std::chrono;

constexpr int dnsmasq_port = 5301;

const char* const link_zone =
    "no-resolv\n"
    "no-hosts\n"
    "pid-file=\n"
    "listen-address=127.0.0.1\n"
    "bind-interfaces\n"
    "port=5301\n"
    // Authoritative, so that names without records are answered at once.
    "auth-server=ns.link.test,lo\n"
    "auth-zone=link.test\n"
    "auth-soa=2024010101,hostmaster.link.test,90,60,604800\n"
    "auth-ttl=600\n"
    "host-record=four.link.test,127.0.0.7\n"
    "host-record=six.link.test,::1\n"
    "cname=alias.link.test,four.link.test\n"
    "srv-host=_sip._udp.link.test,four.link.test,5060,10,0\n";

// A namespace with only loopback up and dnsmasq serving the zone in it.
struct link_dns_server : dnsmasq_in_namespace {
    link_dns_server() : dnsmasq_in_namespace("dnslink", link_zone, dnsmasq_port, "four.link.test") {}
};

link_dns_server* dns_server = nullptr;

// ---- The control half's side: clients that wait for their answers ----------------

// A stand-in for a network client of the control half: its waiting state
// and what each answer made it do.
struct waiting_client {
    dns_waiting wait;
    std::vector<std::string> steps;
    std::string address;
};

std::map<std::string, waiting_client> clients GUARDED_BY(ctrl_run_mutex);
// Answers of the plain kind, taken as they come ("type host result").
std::vector<std::string> plain_answers GUARDED_BY(ctrl_run_mutex);

const char* step_name(dns_waiting::step step)
{
    switch (step) {
    case dns_waiting::step::ignored: return "ignored";
    case dns_waiting::step::connect: return "connect";
    case dns_waiting::step::asked_again: return "asked again";
    case dns_waiting::step::failed: return "failed";
    }
    return "?";
}

void web_answer(const str& key, const str& type, const str& host, const str& result) REQUIRES(ctrl_run_mutex)
{
    auto found = clients.find(text_of(key));
    if (found == clients.end()) return;
    str address;
    const dns_waiting::step step = found->second.wait.answer(type, host, result, address);
    found->second.steps.push_back(text_of(type) + " " + step_name(step));
    if (step == dns_waiting::step::connect) found->second.address = text_of(address);
}

void plain_answer(const str& key, const str& type, const str& host, const str& result) REQUIRES(ctrl_run_mutex)
{
    plain_answers.push_back(text_of(key) + "|" + text_of(type) + "|" + text_of(host) + "|" + text_of(result));
}

// ---- The engine's side: the questions that reach the DNS server --------------------

std::vector<std::string> asked GUARDED_BY(srv_run_mutex);
std::set<int> asked_ids GUARDED_BY(srv_run_mutex);

std::string question_of(const str& query)
{
    str name;
    int next = 0;
    if (!read_dns_name(query, 12, name, next)) return std::string();
    const std::string bytes = text_of(query);
    const int qtype = (static_cast<unsigned char>(bytes[size_t(next)]) << 8) |
                      static_cast<unsigned char>(bytes[size_t(next) + 1]);
    const char* type = qtype == dns_rr_aaaa ? "AAAA" : qtype == dns_rr_srv ? "SRV" : "A";
    return std::string(type) + " " + text_of(name);
}

// The SIP thread's way out, with each question noted once: a resend after
// the retry delay keeps its id, and a loaded machine can outlast that delay
// before the answer is read. The resolver sends from whichever engine thread
// asks, always under srv_run_mutex.
void noting_sender(const ip_port& destination, const str& query) NO_THREAD_SAFETY_ANALYSIS
{
    const std::string bytes = text_of(query);
    const int id = bytes.size() >= 2
                       ? (static_cast<unsigned char>(bytes[0]) << 8) | static_cast<unsigned char>(bytes[1])
                       : -1;
    if (asked_ids.insert(id).second) asked.push_back(question_of(query));
    send_dns_packet(destination, query);
}

class dns_over_link : public ::testing::Test {
protected:
    static void SetUpTestSuite() { dns_server = new link_dns_server; }
    static void TearDownTestSuite()
    {
        delete dns_server;
        dns_server = nullptr;
    }

    void SetUp() override
    {
        REQUIRE_PROGRAMS("ip", "dnsmasq", "dig");
        if (!dns_server->ready) PEER_MISSING("dnsmasq did not come up in namespace " << dns_server->ns.name);
        inside = std::make_unique<inside_namespace>(dns_server->ns.name);
        ASSERT_TRUE(inside->entered);
        scene = std::make_unique<dns_test::resolver_scene>();
        // Locks are taken for real only once the process says it has threads.
        saved_single_threaded = single_threaded;
        single_threaded = false;
        rtimestamp_source = monotonic_clock;
        dns_test::replace_file(scene->resolv, "nameserver 127.0.0.1\n");
        dns_port_override = dnsmasq_port;
        saved_ipv4 = ipv4_enabled;
        saved_ipv6 = ipv6_enabled;
        ipv4_enabled = true;
        ipv6_enabled = false;
        {
            mutex_guard engine(srv_run_mutex);
            install_halves();
            open_sip_dns_sockets();
            asked.clear();
            asked_ids.clear();
            dns_sender_hooks.send = noting_sender;
        }
        {
            mutex_guard control(ctrl_run_mutex);
            clients.clear();
            plain_answers.clear();
            saved_receivers = dns_answer_hooks;
            dns_answer_hooks.webclient = web_answer;
            dns_answer_hooks.plainclient = plain_answer;
        }
        engine_timer = std::thread(
            [this] { run_timer_queue(sip_thread_queue, srv_run_mutex, "test_engine_timer", false, stop_engine); });
        control_timer = std::thread(
            [this] { run_timer_queue(http_thread_queue, ctrl_run_mutex, "test_control_timer", false, stop_control); });
        running = true;
    }
    void TearDown() override
    {
        if (!scene) return;
        if (running) {
            stop_timer_queue(sip_thread_queue, stop_engine);
            stop_timer_queue(http_thread_queue, stop_control);
            engine_timer.join();
            control_timer.join();
        }
        {
            mutex_guard control(ctrl_run_mutex);
            dns_answer_hooks = saved_receivers;
            clients.clear();
        }
        {
            mutex_guard engine(srv_run_mutex);
            EXPECT_EQ(dns_questions_waiting(), 0);
            dns_sender_hooks.send = nullptr;
            dns_client_udp4.close();
            dns_client_udp6.close();
        }
        scene.reset();
        inside.reset();
        ipv4_enabled = saved_ipv4;
        ipv6_enabled = saved_ipv6;
        single_threaded = saved_single_threaded;
    }

    // Hands every datagram of the engine's DNS client socket to the resolver
    // under the engine's mutex, as the SIP thread does, until done holds
    // under the control half's mutex; false when the bound passed first.
    bool serve_until(const std::function<bool()>& done, int limit_ms = 10000)
    {
        const auto deadline = steady_clock::now() + milliseconds(limit_ms);
        for (;;) {
            {
                mutex_guard control(ctrl_run_mutex);
                if (done()) return true;
            }
            if (steady_clock::now() >= deadline) return false;
            pollfd p{dns_client_udp4.get_socket(), POLLIN, 0};
            if (poll(&p, 1, 5) <= 0) continue;
            str data;
            ip_port source;
            dns_client_udp4.recv(data, source);
            if (data.empty()) continue;
            mutex_guard engine(srv_run_mutex);
            resolver.on_pdu_available(data, source);
        }
    }
    std::vector<std::string> questions()
    {
        mutex_guard engine(srv_run_mutex);
        return asked;
    }

    std::unique_ptr<inside_namespace> inside;
    std::unique_ptr<dns_test::resolver_scene> scene;
    std::thread engine_timer, control_timer;
    std::atomic<bool> stop_engine{false}, stop_control{false};
    bool running = false;
    bool saved_single_threaded = true;
    bool saved_ipv4 = true, saved_ipv6 = true;
    dns_answer_receivers saved_receivers;
};

std::vector<int> web_statuses GUARDED_BY(ctrl_run_mutex);

void take_web_status(const str&, const str&, const str&, int status, const str&, const http_headers&)
    NO_THREAD_SAFETY_ANALYSIS
{
    web_statuses.push_back(status);
}

// The HTTP client itself asks for a name the zone does not hold: one A and
// one AAAA question, then its callback gets 404 without any connect.
TEST_F(dns_over_link, a_web_request_to_an_unknown_name_fails_with_404_after_one_a_and_one_aaaa_question)
{
    {
        mutex_guard control(ctrl_run_mutex);
        dns_answer_hooks.webclient = webclient_dns_answer;
        web_statuses.clear();
        // The queue's bound, as the settings file's default gives it.
        ctrl_write_setting(setting::max_web_requests, str("500"));
        send_web_get(0, str("unknown"), str("http"), str("unknown.link.test:80"), str("/"), take_web_status);
    }
    ASSERT_TRUE(serve_until([&]() NO_THREAD_SAFETY_ANALYSIS { return !web_statuses.empty(); }));
    {
        mutex_guard control(ctrl_run_mutex);
        EXPECT_EQ(web_statuses, std::vector<int>{404});
    }
    const std::vector<std::string> sent = questions();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "A unknown.link.test"), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "AAAA unknown.link.test"), 1);
}

// Web clients for four names, all waiting at once: an address, an address
// only in AAAA (two questions, the bracketed answer), no address at all, and
// an alias answered under the name asked.
TEST_F(dns_over_link, waiting_clients_get_their_answers_through_the_engine)
{
    struct row {
        const char* host;
        std::vector<std::string> steps;
        const char* address;
    } rows[] = {
        {"four.link.test", {"a connect"}, "127.0.0.7"},
        {"six.link.test", {"a asked again", "aaaa connect"}, "[::1]"},
        {"nothing.link.test", {"a asked again", "aaaa failed"}, ""},
        {"alias.link.test", {"a connect"}, "127.0.0.7"},
    };
    {
        mutex_guard control(ctrl_run_mutex);
        for (const row& r : rows) {
            const std::string key = std::string("http:") + r.host + ":80";
            ASSERT_TRUE(clients[key].wait.ask(str(r.host), str((dns_tag_webclient + key).c_str())));
        }
    }
    ASSERT_TRUE(serve_until([&]() NO_THREAD_SAFETY_ANALYSIS {
        for (const auto& [key, client] : clients)
            if (client.wait.waiting()) return false;
        return true;
    }));
    {
        mutex_guard control(ctrl_run_mutex);
        for (const row& r : rows) {
            const waiting_client& client = clients[std::string("http:") + r.host + ":80"];
            EXPECT_EQ(client.steps, r.steps) << r.host;
            EXPECT_EQ(client.address, r.address) << r.host;
        }
    }
    const std::vector<std::string> sent = questions();
    for (const char* question : {"A four.link.test", "A six.link.test", "AAAA six.link.test", "A nothing.link.test",
                                 "AAAA nothing.link.test", "A alias.link.test"}) {
        EXPECT_NE(std::find(sent.begin(), sent.end(), question), sent.end()) << question;
    }

    // The same name once more: answered from the engine's cache, no query.
    const size_t queries = sent.size();
    {
        mutex_guard control(ctrl_run_mutex);
        ASSERT_TRUE(clients["http:four.link.test:8080"].wait.ask(str("four.link.test"),
                                                                  str("wc http:four.link.test:8080")));
    }
    ASSERT_TRUE(serve_until([&]() NO_THREAD_SAFETY_ANALYSIS {
        return !clients["http:four.link.test:8080"].wait.waiting();
    }));
    {
        mutex_guard control(ctrl_run_mutex);
        EXPECT_EQ(clients["http:four.link.test:8080"].address, "127.0.0.7");
    }
    EXPECT_EQ(questions().size(), queries);
}

// Any record type the engine's resolver knows crosses the link as its text;
// the routing text comes back byte for byte.
TEST_F(dns_over_link, an_srv_question_comes_back_as_its_lines)
{
    {
        mutex_guard control(ctrl_run_mutex);
        send_dns_request(str("_sip._udp.link.test"), str("pc  srv <&> key "), str("srv"));
    }
    ASSERT_TRUE(serve_until([&]() NO_THREAD_SAFETY_ANALYSIS { return !plain_answers.empty(); }));
    mutex_guard control(ctrl_run_mutex);
    EXPECT_EQ(plain_answers,
              std::vector<std::string>{"srv <&> key |srv|_sip._udp.link.test|10 0 four.link.test 5060\r\n"});
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
