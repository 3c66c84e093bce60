// Shared by the handshake tests: a small certificate authority made once per
// test process (a CA, two server certificates and a client certificate, all
// RSA 2048 with SHA-256), the certificate store filled with them, the pumps
// that carry records between two endpoints in memory, and our TLS and DTLS
// echo servers on loopback for the tests against real peers.
#pragma once
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "crypto/rsa.h"
#include "crypto/tls/tls.h"
#include "crypto/x509/certificate.h"
#include "crypto/x509/certificate_store.h"
#include "crypto/x509/certificate_writer.h"
#include "crypto/x509/der.h"
#include "tests/crypto/tls/tls_test_util.h"
#include "tests/support/network_namespace.h"

struct test_identity {
    str certificate_pem;
    str key_pem;
    str certificate_der;
};

struct test_pki {
    test_identity ca;
    test_identity pbx;      // pbx.example.com, *.sip.example.com, 127.0.0.1
    test_identity other;    // other.example.org
    test_identity phone;    // client certificate "phone-17"
    test_identity rogue;    // "phone-17" again, signed by a CA nobody trusts
    str ca_name;            // the CA's Name content, as a CertificateRequest lists it
};

inline str pki_name(const char* common_name)
{
    return x509_name(x509_organization_oid(), str("vantrel tests"), x509_common_name_oid(), str(common_name));
}

inline test_identity pki_issue(rsa_keypair& key, rsa_keypair& signer, const str& issuer, const str& subject,
                               const str& extensions)
{
    certificate_draft draft;
    draft.issuer = issuer;
    draft.subject = subject;
    int64_t now = int64_t(std::time(nullptr));
    draft.not_before = now - 86400;
    draft.not_after = now + 30 * 86400;
    draft.modulus = key.get_n().get_bytes(0);
    draft.exponent = key.get_e().get_bytes(0);
    draft.extensions = extensions;
    test_identity id;
    id.certificate_der = x509_sign_certificate(draft, signer, rsa_hash::sha256);
    id.certificate_pem = pem_encode(id.certificate_der, "CERTIFICATE");
    id.key_pem = pem_encode(key.private_key_der(), "RSA PRIVATE KEY");
    return id;
}

inline const test_pki& the_pki()
{
    static const test_pki* made = [] {
        auto* pki = new test_pki;
        rsa_keypair ca_key, server_key, client_key, rogue_key;
        ca_key.generate(2048);
        server_key.generate(2048);
        client_key.generate(2048);
        rogue_key.generate(2048);
        str ca_subject = pki_name("Vantrel Test CA");
        pki->ca = pki_issue(ca_key, ca_key, ca_subject, ca_subject,
                            x509_basic_constraints(true, true, -1) + x509_key_usage(true, (1 << 5) | (1 << 0)));
        str leaf = x509_basic_constraints(true, false, -1) + x509_key_usage(true, (1 << 0) | (1 << 2)) +
                   x509_ext_key_usage(true, true);
        unsigned char loopback[4] = {127, 0, 0, 1};
        pki->pbx = pki_issue(server_key, ca_key, ca_subject, pki_name("pbx.example.com"),
                             leaf + x509_subject_alt_name(false, x509_dns_name(str("pbx.example.com")) +
                                                                    x509_dns_name(str("*.sip.example.com")) +
                                                                    x509_ip_address(str(loopback, 4))));
        pki->other = pki_issue(server_key, ca_key, ca_subject, pki_name("other.example.org"),
                               leaf + x509_subject_alt_name(false, x509_dns_name(str("other.example.org"))));
        pki->phone = pki_issue(client_key, ca_key, ca_subject, pki_name("phone-17"), leaf);
        str rogue_subject = pki_name("Rogue CA");
        pki->rogue = pki_issue(rogue_key, rogue_key, rogue_subject, pki_name("phone-17"), leaf);
        str element = ca_subject;
        pki->ca_name = der_take(0x30, element);
        return pki;
    }();
    return *made;
}

// The store as a server and client of the tests see it: the two server
// certificates under their names (the first also as the default pair), the client certificate as the "domain"
// entry "phone", and the CA trusted for servers and for clients.
inline void fill_test_store()
{
    const test_pki& pki = the_pki();
    certificate_store::reset();
    certificate_store::import(str("default"), str(), pki.pbx.certificate_pem, pki.pbx.key_pem);
    certificate_store::import(str("domain"), str("pbx.example.com"), pki.pbx.certificate_pem, pki.pbx.key_pem);
    certificate_store::import(str("domain"), str("other.example.org"), pki.other.certificate_pem, pki.other.key_pem);
    certificate_store::import(str("domain"), str("phone"), pki.phone.certificate_pem, pki.phone.key_pem);
    certificate_store::import(str("domain"), str("rogue"), pki.rogue.certificate_pem, pki.rogue.key_pem);
    certificate_store::import(str("server"), str("Vantrel Test CA"), pki.ca.certificate_pem, str());
    certificate_store::import(str("client"), str("Vantrel Test CA"), pki.ca.certificate_pem, str());
}

inline void write_file(const std::string& path, const str& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.get_chars(), content.length());
}

// Carries TLS bytes both ways until neither side has anything to say. Each
// hop may be changed on the way by tamper (from client, bytes).
template <class tamper_t>
void pump_tls(tls& client, tls& server, tamper_t tamper, int rounds = 20)
{
    for (int i = 0; i < rounds; i++) {
        str to_server = client.send(str());
        str to_client = server.send(str());
        if (to_server.empty() && to_client.empty()) return;
        if (!to_server.empty()) server.receive(tamper(true, to_server));
        if (!to_client.empty()) client.receive(tamper(false, to_client));
    }
}

inline void pump_tls(tls& client, tls& server)
{
    pump_tls(client, server, [](bool, const str& bytes) { return bytes; });
}

// The same for DTLS: each side's ready flight goes over as datagrams.
inline void pump_dtls(tls& client, tls& server, int rounds = 20)
{
    for (int i = 0; i < rounds; i++) {
        bool moved = false;
        for (tls* from : {&client, &server}) {
            tls* to = from == &client ? &server : &client;
            if (!from->flight_ready) continue;
            from->flight_ready = false;
            for (const str& datagram : from->get_dtls_flight()) {
                to->receive_datagram(datagram);
                moved = true;
            }
        }
        if (!moved) return;
    }
}

// The alerts in a TLS byte stream sent in clear: (level, description) pairs.
inline std::vector<std::pair<int, int>> clear_alerts(const str& stream)
{
    std::vector<std::pair<int, int>> out;
    for (const parsed_record& r : split_records(stream))
        if (r.type == 21 && r.fragment.length() == 2)
            out.push_back({static_cast<unsigned char>(r.fragment[0]), static_cast<unsigned char>(r.fragment[1])});
    return out;
}

// A fixture with the test store in place and the log capturing TLS lines.
class tls_handshake_fixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        fill_test_store();
        tls::set_distinguished_names({});
    }
    void TearDown() override
    {
        tls::set_distinguished_names({});
        certificate_store::reset();
    }
};

// ---------------------------------------------------------------- on loopback

inline sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

inline int free_udp_port()
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

inline void write_all(int fd, const str& data)
{
    int done = 0;
    while (done < data.length()) {
        ssize_t n = ::send(fd, data.get_chars() + done, size_t(data.length() - done), MSG_NOSIGNAL);
        if (n <= 0) return;
        done += int(n);
    }
}

// What one connection to our server came to.
struct connection_result {
    bool done = false;
    // Our side refused: it sent a fatal alert.
    bool failed = false;
    bool resumed = false;
    std::string version;
    int suite = 0;
    int group = 0;
    std::string client_info;
    std::string srtp_keys;  // upper-case hex
    str peer_certificate;
};

// A shell command that writes "ping" into the client command (an
// openssl s_client) and keeps its input open until the echo is in its
// output or the client has ended, 12 s at most: s_client closes the
// connection once its input ends, which must not come before the echo on a
// busy machine. Prints the client's output and exits with its status.
inline std::string ping_until_echo(const std::string& client)
{
    return "sh -c 'f=$(mktemp -u); (printf ping; n=0; while [ $n -lt 120 ] && [ ! -e $f.done ] && "
           "! grep -qs echo:ping $f; do sleep 0.1; n=$((n+1)); done) | { " +
           client + " >$f; echo $? >$f.done; }; cat $f; s=$(cat $f.done); rm -f $f $f.done; exit $s'";
}

// Our TLS server: accepts on a loopback port and answers each connection;
// an HTTP request gets the page, anything else comes back after "echo:".
class tls_echo_server {
public:
    bool session_cache = true;
    bool ask_certificate = false;
    std::string page = "hello from vantrel\n";
    std::vector<connection_result> results;
    int port = 0;

    bool open()
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        port = free_tcp_port();
        sockaddr_in address = loopback(port);
        return bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener, 8) == 0;
    }
    ~tls_echo_server()
    {
        for (auto& c : connections) close(c->fd);
        if (listener >= 0) close(listener);
    }

    // One round: waits at most 10 ms for something to do.
    void serve()
    {
        std::vector<pollfd> fds{{listener, POLLIN, 0}};
        for (auto& c : connections) fds.push_back({c->fd, POLLIN, 0});
        if (poll(fds.data(), nfds_t(fds.size()), 10) <= 0) return;
        if (fds[0].revents & POLLIN) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
            if (fd >= 0) {
                auto c = std::make_unique<connection>();
                c->fd = fd;
                c->endpoint.set_description(str("echo"));
                c->endpoint.enable_session(session_cache);
                c->endpoint.request_client_certificate(ask_certificate);
                results.emplace_back();
                c->result = results.size() - 1;
                connections.push_back(std::move(c));
            }
        }
        for (size_t i = 1; i < fds.size(); i++) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            connection& c = *connections[i - 1];
            char buffer[16384];
            ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                c.closed = true;
                continue;
            }
            str data = c.endpoint.receive(str(buffer, int(n)));
            str reply;
            if (!data.empty()) {
                if (data.leftstr(4) == bytes("GET ")) {
                    reply = bytes("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(page.size()) +
                                  "\r\nConnection: close\r\n\r\n" + page);
                } else {
                    reply = bytes("echo:") + data;
                }
            }
            write_all(c.fd, c.endpoint.send(reply));
            connection_result& r = results[c.result];
            r.done = c.endpoint.handshake_done;
            r.failed = c.endpoint.failed;
            r.resumed = c.endpoint.resumed;
            r.version = hex(c.endpoint.version);
            r.suite = int(bytes_to_int(c.endpoint.cipher_suite));
            r.group = c.endpoint.ecdh_group_code;
            r.client_info = text_of(c.endpoint.get_client_info());
            if (c.endpoint.failed || c.endpoint.close_notify_received) c.closed = true;
        }
        for (size_t i = 0; i < connections.size();) {
            if (connections[i]->closed) {
                close(connections[i]->fd);
                connections.erase(connections.begin() + long(i));
            } else {
                i++;
            }
        }
    }

private:
    struct connection {
        int fd = -1;
        tls endpoint;
        size_t result = 0;
        bool closed = false;
    };
    int listener = -1;
    std::vector<std::unique_ptr<connection>> connections;
};

// Our DTLS server on a loopback UDP port, one peer at a time (a new peer
// address starts a new endpoint), flights sent again after a second without
// an answer.
class dtls_echo_server {
public:
    std::vector<connection_result> results;
    int port = 0;

    bool open()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        port = free_udp_port();
        sockaddr_in address = loopback(port);
        return bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~dtls_echo_server()
    {
        if (fd >= 0) close(fd);
    }

    void serve()
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            char buffer[65536];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n > 0) {
                if (from.sin_port != peer.sin_port || results.empty()) {
                    peer = from;
                    endpoint.reset();
                    endpoint.set_description(str("dtls echo"));
                    endpoint.start_dtls(false);
                    endpoint.flight_ready = false;
                    results.emplace_back();
                }
                endpoint.receive_datagram(str(buffer, int(n)));
            }
        }
        auto now = std::chrono::steady_clock::now();
        bool resend = !endpoint.handshake_done && !endpoint.flight.empty() && now - last_sent > std::chrono::seconds(1);
        if (endpoint.flight_ready || resend) {
            endpoint.flight_ready = false;
            for (const str& datagram : endpoint.get_dtls_flight())
                sendto(fd, datagram.get_chars(), size_t(datagram.length()), 0, reinterpret_cast<sockaddr*>(&peer),
                       sizeof peer);
            last_sent = now;
        }
        if (!results.empty()) {
            connection_result& r = results.back();
            r.done = endpoint.handshake_done;
            r.failed = endpoint.failed;
            r.version = hex(endpoint.version);
            r.suite = int(bytes_to_int(endpoint.cipher_suite));
            r.group = endpoint.ecdh_group_code;
            if (endpoint.srtp_keys_ready) r.srtp_keys = text_of(hex_encode(endpoint.srtp_key_material, true));
            r.peer_certificate = endpoint.peer_certificate;
            r.client_info = text_of(endpoint.get_client_info());
        }
    }

private:
    int fd = -1;
    sockaddr_in peer{};
    tls endpoint;
    std::chrono::steady_clock::time_point last_sent{};
};

// The "Keying material:" value openssl s_client prints with -keymatexport.
inline std::string keying_material(const std::string& output)
{
    const std::string label = "Keying material: ";
    size_t at = output.find(label);
    if (at == std::string::npos) return std::string();
    size_t end = output.find_first_of("\r\n", at);
    return output.substr(at + label.size(), end - at - label.size());
}
