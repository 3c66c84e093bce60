// SIP over TLS through the TLS engine, with the SIP thread serving a TLS
// listener on loopback in a namespace of the test's own: openssl s_client
// gets through the handshake and its OPTIONS reaches the request router,
// whose answer goes back encrypted; a connection the engine opens to
// openssl s_server is kept when the server's certificate checks and is
// closed, with its peer reported as refusing, when it does not.
#include "sip/transport/sip_tls_binding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/net/local_interfaces.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/transport/sip_identity.h"
#include "sip/transport/sip_intake.h"
#include "sip/transport/sip_thread.h"
#include "tests/crypto/tls/tls_handshake_test_util.h"
#include "tests/sip/transport/transport_test_util.h"
#include "tests/support/engine_setting_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using namespace transport_test;

constexpr int sip_tls_port = 5061;

std::string options_request(const std::string& call_id)
{
    return "OPTIONS sip:pbx@127.0.0.1:5061;transport=tls SIP/2.0\r\n"
           "Via: SIP/2.0/TLS 127.0.0.1:5999;branch=z9hG4bK" + call_id + "\r\n"
           "From: <sip:test@127.0.0.1>;tag=1\r\n"
           "To: <sip:pbx@127.0.0.1>\r\n"
           "Call-ID: " + call_id + "@test\r\n"
           "CSeq: 1 OPTIONS\r\n"
           "Max-Forwards: 70\r\n"
           "Content-Length: 0\r\n\r\n";
}

struct routed_request {
    std::string method;
    std::string transport;
    std::string socket_name;
};
std::vector<routed_request>& routed = *new std::vector<routed_request>;

// The request router of the test: records the request and answers it with
// 200 "Routed" over the connection it came on.
void answer_routed(sip_message& request, const str&, bool) REQUIRES(srv_run_mutex)
{
    routed.push_back({text_of(request.method), text_of(request.transport.serialize()), text_of(request.socket_name)});
    sip_message response(200, str("Routed"), request);
    const str text = response.serialize(request.source.address, request.transport, 0);
    send_on_interface(request.socket_name, request.source, text, request.transport);
}

struct refusal {
    std::string transport;
    ip_port peer;
};
std::vector<refusal>& refusals = *new std::vector<refusal>;

void record_refusal(const str& transport, const ip_port& peer)
{
    refusals.push_back({text_of(transport), peer});
}

// openssl s_server in a process group of its own, reading a pipe that stays
// open (it ends at the end of its input), its output in a file.
class tls_server_peer {
public:
    tls_server_peer(const std::vector<std::string>& arguments, const std::string& output) : output_path(output)
    {
        int input[2];
        if (pipe2(input, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, input[0], 0);
        posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        pid = spawn_in_own_group(arguments, files);
        close(input[0]);
        input_fd = input[1];
    }
    ~tls_server_peer()
    {
        if (pid > 0) {
            kill(-pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (input_fd >= 0) close(input_fd);
    }
    tls_server_peer(const tls_server_peer&) = delete;
    tls_server_peer& operator=(const tls_server_peer&) = delete;

    std::string output() const { return read_file(output_path); }
    bool wait_for(const std::string& text) const
    {
        return wait_until([&] { return output().find(text) != std::string::npos; }, milliseconds(10000));
    }

    pid_t pid = -1;

private:
    int input_fd = -1;
    std::string output_path;
};

class sip_tls_binding_test : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ns = new network_namespace("siptls"); }
    static void TearDownTestSuite()
    {
        delete ns;
        ns = nullptr;
    }

    void SetUp() override
    {
        REQUIRE_PEER("openssl");
        REQUIRE_NAMESPACE(*ns);
        ASSERT_TRUE(ns->enter());
        char pattern[] = "/tmp/vantrel-siptls-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        const test_pki& pki = the_pki();
        write_file(folder + "/ca.pem", pki.ca.certificate_pem);
        write_file(folder + "/pbx.pem", pki.pbx.certificate_pem);
        write_file(folder + "/pbx.key", pki.pbx.key_pem);
        write_file(folder + "/other.pem", pki.other.certificate_pem);
        write_file(folder + "/other.key", pki.other.key_pem);
        write_file(folder + "/rogue.pem", pki.rogue.certificate_pem);
        write_file(folder + "/rogue.key", pki.rogue.key_pem);
        fill_test_store();

        // The loop thread and this one share the SIP tables under the mutex.
        was_single_threaded = single_threaded;
        single_threaded = false;
        saved_tls = sip_tls;
        saved_receiver = sip_packet_receiver;
        sip_tls = sip_tls_engine_functions;
        sip_packet_receiver = handle_sip_packet;
        sip_intake.travel_forward = answer_routed;
        sip_thread_hooks.connection_refused = record_refusal;
        routed.clear();
        refusals.clear();
        saved_ipv4 = ipv4_enabled;
        saved_ipv6 = ipv6_enabled;
        ipv4_enabled = true;
        ipv6_enabled = false;
        set_engine_setting(setting::ip_sip_udp_port, str());
        set_engine_setting(setting::ip_sip_tcp_port, str());
        set_engine_setting(setting::ip_sip_tls_port, str(sip_tls_port, 1));
        sip_loop.start();
        srv_run_mutex.lock();
        sip_set_port();
        const bool listening = sip_sockets.empty() && sip_listeners.size() == 1;
        srv_run_mutex.unlock();
        ASSERT_TRUE(listening);
    }

    void TearDown() override
    {
        sip_loop.stop();
        srv_run_mutex.lock();
        clear_sip_tables();
        srv_run_mutex.unlock();
        if (!folder.empty()) {
            set_engine_setting(setting::ip_sip_tls_port, str());
            ipv4_enabled = saved_ipv4;
            ipv6_enabled = saved_ipv6;
            sip_thread_hooks = sip_thread_functions();
            sip_intake = sip_intake_functions();
            sip_packet_receiver = saved_receiver;
            sip_tls = saved_tls;
            single_threaded = was_single_threaded;
            certificate_store::reset();
            std::filesystem::remove_all(folder);
        }
        ns->leave();
    }

    // With srv_run_mutex held.
    template <class condition>
    bool wait_locked(condition&& holds, milliseconds bound = milliseconds(10000))
    {
        return wait_until(
            [&] {
                srv_run_mutex.lock();
                const bool held = holds();
                srv_run_mutex.unlock();
                return held;
            },
            bound);
    }

    // Opens a TLS connection from the engine to 127.0.0.1:port, as a sender
    // does, with the request queued until the handshake completes. Its key.
    std::string open_client_connection(int port, const char* peer_name, const std::string& request)
    {
        const ip_port destination(loopback4(), port);
        const str key = ip_port_to_text(destination);
        srv_run_mutex.lock();
        sip_connection made{tcp::connection(destination, true)};
        made.key = key;
        made.start_tls(false);
        sip_connection* entry = insert_sip_connection(made);
        if (entry != nullptr) {
            sip_tls.start_client(entry->tls_endpoint.get(), str(peer_name), str(),
                                 str::sprintf("SIP %s", str::make_arg(key)));
            entry->append_raw(sip_tls.send(entry->tls_endpoint.get(), str(request.c_str())));
        }
        srv_run_mutex.unlock();
        return entry != nullptr ? text_of(key) : std::string();
    }

    bool connection_open(const std::string& key)
    {
        return find_sip_connection(str(key.c_str())) != nullptr;
    }

    static network_namespace* ns;
    std::string folder;
    sip_loop_thread sip_loop;
    sip_tls_functions saved_tls;
    sip_packet_function saved_receiver = nullptr;
    bool saved_ipv4 = true, saved_ipv6 = true, was_single_threaded = true;
};

network_namespace* sip_tls_binding_test::ns = nullptr;

TEST_F(sip_tls_binding_test, openssl_client_completes_tls_and_its_options_is_routed_and_answered)
{
    // The request goes in once the handshake is through; s_client ends at
    // the end of its input, after the answer had time to come back.
    const std::string answer = ns->run(
        "sh -c \"(sleep 1; printf '" + options_request("tls-options-1") +
        "'; sleep 2) | timeout 15 openssl s_client -connect 127.0.0.1:" + std::to_string(sip_tls_port) +
        " -servername pbx.example.com -verify_hostname pbx.example.com -CAfile " + folder +
        "/ca.pem -verify_return_error 2>&1\"");
    EXPECT_NE(answer.find("Verify return code: 0 (ok)"), std::string::npos) << answer;
    EXPECT_NE(answer.find("SIP/2.0 200 Routed\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Call-ID: tls-options-1@test"), std::string::npos) << answer;
    mutex_guard engine(srv_run_mutex);
    ASSERT_EQ(routed.size(), 1u);
    EXPECT_EQ(routed[0].method, "OPTIONS");
    EXPECT_EQ(routed[0].transport, "tls");
    // The answer went back over the connection the request came on.
    EXPECT_EQ(routed[0].socket_name.rfind("127.0.0.1:", 0), 0u) << routed[0].socket_name;
    engine.unlock();
    EXPECT_TRUE(refusals.empty());
}

TEST_F(sip_tls_binding_test, plain_sip_on_the_tls_port_is_dropped_and_closed)
{
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    ip_port_to_sockaddr(ip_port(loopback4(), sip_tls_port), where);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    const std::string request = options_request("plain-on-tls");
    ASSERT_EQ(send(client, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    // The TLS layer answers with an alert at most and closes.
    bool closed = false;
    std::string received;
    const auto deadline = steady_clock::now() + seconds(5);
    while (!closed && steady_clock::now() < deadline) {
        pollfd p{client, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t n = recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) closed = true;
        else received.append(buffer, size_t(n));
    }
    close(client);
    EXPECT_TRUE(closed);
    EXPECT_EQ(received.find("SIP/2.0"), std::string::npos);
    EXPECT_TRUE(wait_locked([] { return sip_connections.empty(); }));
    srv_run_mutex.lock();
    EXPECT_TRUE(routed.empty());
    // No request of ours waits for a peer that connected to us.
    EXPECT_TRUE(refusals.empty());
    srv_run_mutex.unlock();
}

TEST_F(sip_tls_binding_test, a_server_certificate_that_fails_the_check_ends_the_connection_as_refused)
{
    const struct {
        const char* name;
        const char* certificate;  // file stem in the folder
        const char* peer_name;
        bool refused;
    } cases[] = {
        {"trusted, name matches", "pbx", "pbx.example.com", false},
        {"trusted, other name", "other", "pbx.example.com", true},
        {"name matches, issuer not trusted", "rogue", "phone-17", true},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = free_tcp_port();
        const std::string request = options_request("client-" + std::to_string(++round));
        tls_server_peer server({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                folder + "/" + c.certificate + ".pem", "-key", folder + "/" + c.certificate + ".key"},
                               folder + "/s_server-" + std::to_string(round) + ".txt");
        ASSERT_GT(server.pid, 0);
        ASSERT_TRUE(server.wait_for("ACCEPT")) << server.output();
        mutex_guard engine(srv_run_mutex);
        refusals.clear();
        engine.unlock();

        const std::string key = open_client_connection(port, c.peer_name, request);
        ASSERT_FALSE(key.empty());
        if (c.refused) {
            EXPECT_TRUE(wait_locked([&] { return !refusals.empty() && !connection_open(key); })) << server.output();
            engine.lock();
            ASSERT_EQ(refusals.size(), 1u);
            EXPECT_EQ(refusals[0].transport, "tls");
            EXPECT_EQ(refusals[0].peer, ip_port(loopback4(), port));
            engine.unlock();
            EXPECT_EQ(server.output().find("OPTIONS sip:"), std::string::npos);
        } else {
            // The request went out encrypted once the handshake was through.
            EXPECT_TRUE(server.wait_for("Call-ID: client-" + std::to_string(round) + "@test")) << server.output();
            engine.lock();
            EXPECT_TRUE(connection_open(key));
            EXPECT_TRUE(refusals.empty());
            engine.unlock();
        }
        engine.lock();
        sip_connections.erase(str(key.c_str()));
        engine.unlock();
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
