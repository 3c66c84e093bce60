// The handshakes against real peers on the loopback of a network namespace
// made for the test: openssl s_client and curl against a small echo server
// of ours (TLS over TCP, DTLS over UDP), and our client against openssl
// s_server. Every wait is bounded; peers are started and ended here.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tests/crypto/tls/tls_handshake_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// A peer started in the background with its output in a file; ended by its
// pid when the test is done with it.
class background_peer {
public:
    explicit background_peer(const std::string& command)
    {
        char path[] = "/tmp/vantrel-tls-peer-XXXXXX";
        int out = mkstemp(path);
        output_path = path;
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&files, out, 1);
        posix_spawn_file_actions_adddup2(&files, out, 2);
        std::string shell_command = "exec " + command;
        char shell[] = "/bin/sh";
        char dash_c[] = "-c";
        char* argv[] = {shell, dash_c, shell_command.data(), nullptr};
        // A group of its own, so that a shell's children end with it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        if (posix_spawn(&pid, "/bin/sh", &files, &attributes, argv, environ) != 0) pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&files);
        close(out);
    }
    ~background_peer()
    {
        if (pid > 0) {
            kill(-pid, SIGTERM);
            int status;
            waitpid(pid, &status, 0);
        }
        unlink(output_path.c_str());
    }
    std::string output() const { return command_output("cat " + output_path); }
    // Waits (bounded) until the output contains the text.
    bool wait_for(const std::string& text, std::chrono::milliseconds bound = std::chrono::milliseconds(10000)) const
    {
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < deadline) {
            if (output().find(text) != std::string::npos) return true;
            usleep(20000);
        }
        return false;
    }

    pid_t pid = -1;

private:
    std::string output_path;
};

class tls_peers : public tls_handshake_fixture {
protected:
    void SetUp() override
    {
        tls_handshake_fixture::SetUp();
        REQUIRE_PEER("openssl");
        REQUIRE_NAMESPACE(ns);
        ASSERT_TRUE(ns.enter());
        folder = make_folder();
        const test_pki& pki = the_pki();
        write_file(folder + "/ca.pem", pki.ca.certificate_pem);
        write_file(folder + "/pbx.pem", pki.pbx.certificate_pem);
        write_file(folder + "/pbx.key", pki.pbx.key_pem);
        write_file(folder + "/phone.pem", pki.phone.certificate_pem);
        write_file(folder + "/phone.key", pki.phone.key_pem);
    }
    void TearDown() override
    {
        ns.leave();
        if (!folder.empty()) std::filesystem::remove_all(folder);
        tls_handshake_fixture::TearDown();
    }
    static std::string make_folder()
    {
        char pattern[] = "/tmp/vantrel-tls-XXXXXX";
        return mkdtemp(pattern) ? std::string(pattern) : std::string();
    }
    std::string s_client(int port, const std::string& options) const
    {
        return "openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " -CAfile " + folder +
               "/ca.pem -verify_return_error " + options;
    }

    network_namespace ns{"tls"};
    std::string folder;
};

// openssl's default security level leaves TLS 1.0 and 1.1 out of its
// ClientHello; level 0 makes it really offer them, so that the refusal seen
// is ours.
const char* const old_versions_allowed = " -cipher DEFAULT:@SECLEVEL=0";

TEST_F(tls_peers, openssl_client_by_version)
{
    const struct {
        const char* name;
        std::string options;
        const char* protocol;  // null: refused with protocol_version
        const char* cipher;
    } cases[] = {
        {"default", "-servername pbx.example.com -verify_hostname pbx.example.com", "TLSv1.2",
         "ECDHE-RSA-AES128-GCM-SHA256"},
        {"TLS 1.2 CBC", "-tls1_2 -cipher AES128-SHA", "TLSv1.2", "AES128-SHA"},
        {"TLS 1.1", std::string("-tls1_1") + old_versions_allowed, nullptr, nullptr},
        {"TLS 1.0", std::string("-tls1") + old_versions_allowed, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tls_echo_server server;
        ASSERT_TRUE(server.open());
        peer_result peer = run_peer_while(
            ns.inside(ping_until_echo(s_client(server.port, c.options) + " 2>&1")),
            [&] { server.serve(); });
        ASSERT_EQ(server.results.size(), 1u) << peer.output;
        if (!c.protocol) {
            EXPECT_NE(peer.status, 0) << peer.output;
            EXPECT_NE(peer.output.find("alert protocol version"), std::string::npos) << peer.output;
            EXPECT_EQ(peer.output.find("echo:ping"), std::string::npos) << peer.output;
            EXPECT_TRUE(server.results[0].failed);
            EXPECT_FALSE(server.results[0].done);
            continue;
        }
        EXPECT_EQ(peer.status, 0) << peer.output;
        EXPECT_NE(peer.output.find(std::string("Protocol  : ") + c.protocol + "\n"), std::string::npos) << peer.output;
        EXPECT_NE(peer.output.find(std::string("Cipher    : ") + c.cipher), std::string::npos) << peer.output;
        EXPECT_NE(peer.output.find("Verify return code: 0 (ok)"), std::string::npos) << peer.output;
        EXPECT_NE(peer.output.find("echo:ping"), std::string::npos) << peer.output;
        EXPECT_TRUE(server.results[0].done);
        EXPECT_EQ(server.results[0].version, "0303");
    }
}

TEST_F(tls_peers, curl_fetches_a_page)
{
    REQUIRE_PEER("curl");
    tls_echo_server server;
    ASSERT_TRUE(server.open());
    std::string port = std::to_string(server.port);
    peer_result peer = run_peer_while(ns.inside("curl -sS --max-time 10 --cacert " + folder +
                                                "/ca.pem --resolve pbx.example.com:" + port +
                                                ":127.0.0.1 https://pbx.example.com:" + port + "/"),
                                      [&] { server.serve(); });
    EXPECT_EQ(peer.status, 0);
    EXPECT_EQ(peer.output, "hello from vantrel\n");
}

TEST_F(tls_peers, reconnect_resumes_the_session)
{
    tls_echo_server server;
    ASSERT_TRUE(server.open());
    peer_result peer = run_peer_while(ns.inside(s_client(server.port, "-servername pbx.example.com -reconnect")),
                                      [&] { server.serve(); });
    EXPECT_EQ(peer.status, 0) << peer.output;
    EXPECT_NE(peer.output.find("Reused, TLSv1.2"), std::string::npos) << peer.output;
    ASSERT_EQ(server.results.size(), 6u);
    EXPECT_FALSE(server.results[0].resumed);
    for (size_t i = 1; i < server.results.size(); i++) EXPECT_TRUE(server.results[i].resumed) << i;
}

TEST_F(tls_peers, server_name_selects_the_certificate)
{
    tls_echo_server server;
    ASSERT_TRUE(server.open());
    for (const char* name : {"other.example.org", "pbx.example.com"}) {
        SCOPED_TRACE(name);
        peer_result peer = run_peer_while(ns.inside(s_client(server.port, std::string("-servername ") + name)),
                                          [&] { server.serve(); });
        EXPECT_NE(peer.output.find(std::string("subject=O = vantrel tests, CN = ") + name), std::string::npos)
            << peer.output;
    }
}

TEST_F(tls_peers, client_certificate_fills_the_client_name)
{
    tls::set_distinguished_names({the_pki().ca_name});
    tls_echo_server server;
    server.ask_certificate = true;
    ASSERT_TRUE(server.open());
    peer_result with_cert = run_peer_while(
        ns.inside(ping_until_echo(s_client(server.port, "-cert " + folder + "/phone.pem -key " + folder + "/phone.key"))),
        [&] { server.serve(); });
    EXPECT_NE(with_cert.output.find("echo:ping"), std::string::npos) << with_cert.output;
    EXPECT_NE(with_cert.output.find("Acceptable client certificate CA names"), std::string::npos);
    peer_result without = run_peer_while(ns.inside(ping_until_echo(s_client(server.port, ""))),
                                         [&] { server.serve(); });
    EXPECT_NE(without.output.find("echo:ping"), std::string::npos) << without.output;
    ASSERT_EQ(server.results.size(), 2u);
    EXPECT_EQ(server.results[0].client_info, "phone-17");
    EXPECT_TRUE(server.results[1].done);
    EXPECT_EQ(server.results[1].client_info, "");
}

TEST_F(tls_peers, dtls_srtp_keying_material_matches_openssl)
{
    const struct {
        const char* name;
        std::string options;
        const char* version;  // null: refused with protocol_version
    } cases[] = {
        {"DTLS 1.2", "-dtls1_2", "fefd"},
        {"DTLS 1.2 CBC", "-dtls1_2 -cipher AES128-SHA", "fefd"},
        {"DTLS 1.0", std::string("-dtls1") + old_versions_allowed, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dtls_echo_server server;
        ASSERT_TRUE(server.open());
        peer_result peer = run_peer_while(
            ns.inside("sh -c 'sleep 1 | openssl s_client " + c.options + " -connect 127.0.0.1:" +
                      std::to_string(server.port) +
                      " -use_srtp SRTP_AES128_CM_SHA1_80 -keymatexport EXTRACTOR-dtls_srtp -keymatexportlen 60 2>&1'"),
            [&] { server.serve(); });
        ASSERT_FALSE(server.results.empty()) << peer.output;
        if (!c.version) {
            EXPECT_NE(peer.status, 0) << peer.output;
            EXPECT_NE(peer.output.find("alert protocol version"), std::string::npos) << peer.output;
            EXPECT_TRUE(server.results.back().failed);
            EXPECT_FALSE(server.results.back().done);
            EXPECT_TRUE(server.results.back().srtp_keys.empty());
            continue;
        }
        EXPECT_TRUE(server.results.back().done) << peer.output;
        EXPECT_EQ(server.results.back().version, c.version);
        std::string theirs = keying_material(peer.output);
        EXPECT_EQ(theirs.size(), 120u) << peer.output;
        EXPECT_EQ(theirs, server.results.back().srtp_keys);
        EXPECT_NE(peer.output.find("SRTP Extension negotiated, profile=SRTP_AES128_CM_SHA1_80"), std::string::npos)
            << peer.output;
    }
}

// Our client over TCP: connects, runs the handshake and an HTTP request, and
// gives back the endpoint and what the server answered.
struct client_run {
    tls endpoint;
    std::string answer;
    std::vector<int> alerts_sent;
};

void run_tls_client(client_run& run, int port, const std::string& peer_name)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    tls& client = run.endpoint;
    client.set_description(str("client"));
    client.set_peer_name(bytes(peer_name));
    client.start_client();
    bool asked = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        str reply = client.handshake_done && !asked ? bytes("GET / HTTP/1.0\r\n\r\n") : str();
        if (!reply.empty()) asked = true;
        str out = client.send(reply);
        for (const parsed_record& r : split_records(out))
            if (r.type == 21 && r.fragment.length() == 2) run.alerts_sent.push_back(static_cast<unsigned char>(r.fragment[1]));
        write_all(fd, out);
        if (client.failed) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[16384];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        run.answer += text_of(client.receive(str(buffer, int(n))));
    }
    close(fd);
}

TEST_F(tls_peers, our_client_against_openssl_server)
{
    // A server that speaks only an older version answers our 1.2 hello with
    // that version; our client refuses it.
    const struct {
        const char* name;
        std::string options;
        const char* peer_name;
        const char* version;  // empty: the client refuses with the alert
        int alert;
    } cases[] = {
        {"TLS 1.2", "", "pbx.example.com", "0303", 0},
        {"TLS 1.2 CBC", "-cipher AES256-SHA", "pbx.example.com", "0303", 0},
        {"TLS 1.1 only", std::string("-tls1_1") + old_versions_allowed, "pbx.example.com", "", 70},
        {"TLS 1.0 only", std::string("-tls1") + old_versions_allowed, "pbx.example.com", "", 70},
        {"name mismatch", "", "wrong.example.com", "", 46},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int port = free_tcp_port();
        background_peer server(ns.inside("openssl s_server -accept 127.0.0.1:" + std::to_string(port) + " -cert " +
                                         folder + "/pbx.pem -key " + folder + "/pbx.key -www -naccept 1 " +
                                         c.options));
        ASSERT_TRUE(server.wait_for("ACCEPT")) << server.output();
        client_run run;
        run_tls_client(run, port, c.peer_name);
        if (*c.version) {
            EXPECT_TRUE(run.endpoint.handshake_done) << server.output();
            EXPECT_EQ(hex(run.endpoint.version), c.version);
            EXPECT_NE(run.answer.find("HTTP/1.0 200 ok"), std::string::npos) << run.answer;
            EXPECT_EQ(text_of(run.endpoint.get_server_info()), "pbx.example.com");
        } else {
            EXPECT_FALSE(run.endpoint.handshake_done);
            EXPECT_EQ(run.alerts_sent, std::vector<int>{c.alert});
        }
    }
}

TEST_F(tls_peers, our_dtls_client_answers_the_cookie_exchange)
{
    int port = free_udp_port();
    // s_server reads its standard input on DTLS and ends at its end.
    background_peer server(ns.inside("sh -c 'sleep 30 | openssl s_server -dtls1_2 -accept 127.0.0.1:" +
                                     std::to_string(port) + " -cert " + folder + "/pbx.pem -key " + folder +
                                     "/pbx.key -use_srtp SRTP_AES128_CM_SHA1_80 -keymatexport EXTRACTOR-dtls_srtp "
                                     "-keymatexportlen 60 -naccept 1'"));
    ASSERT_TRUE(server.wait_for("ACCEPT")) << server.output();
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = loopback(port);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    tls_log_capture log;
    tls client;
    client.set_description(str("dtls client"));
    client.start_dtls(true);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    auto last_sent = std::chrono::steady_clock::time_point{};
    while (!client.srtp_keys_ready && !client.failed && std::chrono::steady_clock::now() < deadline) {
        auto now = std::chrono::steady_clock::now();
        if (client.flight_ready || now - last_sent > std::chrono::seconds(1)) {
            client.flight_ready = false;
            for (const str& d : client.get_dtls_flight()) ::send(fd, d.get_chars(), size_t(d.length()), 0);
            last_sent = now;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[65536];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) client.receive_datagram(str(buffer, int(n)));
    }
    // The last flight goes out once more so that the server surely has it.
    for (const str& d : client.get_dtls_flight()) ::send(fd, d.get_chars(), size_t(d.length()), 0);
    close(fd);
    if (!client.handshake_done)
        for (const std::string& line : log.lines()) std::cout << line.substr(0, 300) << "\n";
    ASSERT_TRUE(client.handshake_done) << server.output();
    EXPECT_EQ(client.cookie_exchanges, 1);
    EXPECT_EQ(hex(client.version), "fefd");
    EXPECT_EQ(hex(client.srtp_profile), "0001");
    ASSERT_TRUE(server.wait_for("Keying material: ")) << server.output();
    EXPECT_EQ(keying_material(server.output()), text_of(hex_encode(client.srtp_key_material, true)));
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
