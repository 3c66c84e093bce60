// ECDHE-RSA key exchange: the server's choice of group and suite, the signed
// ServerKeyExchange and the checks of both sides in memory, then handshakes
// with openssl s_client, curl and openssl s_server on the loopback of a
// network namespace made for the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "crypto/sha1.h"
#include "crypto/sha256.h"
#include "crypto/sha512.h"
#include "tests/crypto/tls/tls_handshake_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

// ---------------------------------------------------------------- in memory

// A ClientHello with the ECDHE and RSA GCM suites and the extensions given.
str hello_with(const str& extensions)
{
    str suites = be16(0xC02F) + be16(0xC013) + be16(0x009C) + be16(0x002F);
    str body = be16(0x0303) + pattern(32) + one_byte(0) + be16(suites.length()) + suites + unhex("0100") +
               be16(extensions.length()) + extensions;
    return one_byte(1) + one_byte(0) + be16(body.length()) + body;
}

str extension(int type, const str& data)
{
    return be16(type) + be16(data.length()) + data;
}

str groups(std::vector<int> codes)
{
    str list;
    for (int c : codes) list += be16(c);
    return extension(10, be16(list.length()) + list);
}

str point_formats(const str& formats)
{
    return extension(11, one_byte(formats.length()) + formats);
}

str signature_algorithms(const str& pairs)
{
    return extension(13, be16(pairs.length()) + pairs);
}

// The handshake messages of a server's first flight, by type.
std::vector<std::pair<int, str>> handshake_messages(const str& stream)
{
    std::vector<std::pair<int, str>> out;
    str joined;
    for (const parsed_record& r : split_records(stream))
        if (r.type == 22) joined += r.fragment;
    int at = 0;
    while (at + 4 <= joined.length()) {
        int length = int(bytes_to_int(joined.midstr(at + 1, 3)));
        out.push_back({static_cast<unsigned char>(joined[at]), joined.midstr(at + 4, length)});
        at += 4 + length;
    }
    return out;
}

using ecdhe = tls_handshake_fixture;

TEST_F(ecdhe, server_chooses_group_and_suite_from_the_hello)
{
    const str sha256_rsa = unhex("0401");
    const struct {
        const char* name;
        str extensions;
        int suite;
        int group;  // 0: no ServerKeyExchange
        int signature_hash;
    } cases[] = {
        {"X25519 preferred", groups({23, 29}) + point_formats(unhex("00")) + signature_algorithms(sha256_rsa),
         0xC02F, 29, 4},
        {"P-256 only", groups({23}) + point_formats(unhex("00")) + signature_algorithms(unhex("05010201")),
         0xC02F, 23, 5},
        {"no supported_groups: P-256", signature_algorithms(sha256_rsa), 0xC02F, 23, 4},
        {"no signature_algorithms: SHA-1", groups({29}), 0xC02F, 29, 2},
        {"unknown groups only: RSA", groups({30, 25}) + signature_algorithms(sha256_rsa), 0x009C, 0, 0},
        {"P-256 without uncompressed points: RSA", groups({23}) + point_formats(unhex("01")), 0x009C, 0, 0},
        {"compressed points do not matter to X25519", groups({29, 23}) + point_formats(unhex("01")), 0xC02F,
         29, 2},
        {"no RSA signature pair: RSA", groups({29}) + signature_algorithms(unhex("0403")), 0x009C, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tls server;
        server.receive(tls_record(22, 0x0301, hello_with(c.extensions)));
        ASSERT_FALSE(server.failed);
        EXPECT_EQ(int(bytes_to_int(server.cipher_suite)), c.suite);
        auto messages = handshake_messages(server.send(str()));
        ASSERT_GE(messages.size(), 3u);
        // ec_point_formats answered only for an ECDHE suite of a client that sent it.
        bool formats_in_hello = hex(messages[0].second).find("000b00020100") != std::string::npos;
        EXPECT_EQ(formats_in_hello, c.group != 0 && c.extensions.length() > 0 &&
                                        hex(c.extensions).find("000b") != std::string::npos);
        if (!c.group) {
            EXPECT_EQ(messages[2].first, 14);
            continue;
        }
        ASSERT_EQ(messages[2].first, 12);
        const str& ske = messages[2].second;
        EXPECT_EQ(static_cast<unsigned char>(ske[0]), 3);
        EXPECT_EQ(int(bytes_to_int(ske.midstr(1, 2))), c.group);
        int point_length = static_cast<unsigned char>(ske[3]);
        EXPECT_EQ(point_length, c.group == 29 ? 32 : 65);
        str public_value = ske.midstr(4, point_length);
        EXPECT_EQ(public_value, server.ecdh_public_key);
        str signed_data = server.params.client_random + server.params.server_random + ske.leftstr(4 + point_length);
        str rest = ske.midstr(4 + point_length);
        rsa_keypair key;
        key.set_public(server.keypair.get_e().get_bytes(0), server.keypair.get_n().get_bytes(0));
        EXPECT_EQ(static_cast<unsigned char>(rest[0]), c.signature_hash);
        EXPECT_EQ(rest[1], 1);
        rsa_hash kind = c.signature_hash == 2 ? rsa_hash::sha1 : c.signature_hash == 5 ? rsa_hash::sha384
                                                                                          : rsa_hash::sha256;
        str digest = c.signature_hash == 2   ? sha1_binary(signed_data)
                     : c.signature_hash == 5 ? sha384::hash(signed_data)
                                             : sha256_binary(signed_data);
        EXPECT_TRUE(key.verify_digest(kind, digest, rest.midstr(4)));
    }
}

TEST_F(ecdhe, every_handshake_has_its_own_ephemeral_key)
{
    str first, second;
    for (str* key : {&first, &second}) {
        tls client, server;
        client.set_peer_name(bytes("pbx.example.com"));
        client.start_client();
        pump_tls(client, server);
        ASSERT_TRUE(client.handshake_done && server.handshake_done);
        EXPECT_EQ(int(bytes_to_int(server.cipher_suite)), 0xC02F);
        EXPECT_EQ(server.ecdh_group_code, 29);
        EXPECT_EQ(client.params.master_secret, server.params.master_secret);
        // Used once and wiped.
        EXPECT_TRUE(server.ecdh_private_key.empty());
        *key = server.ecdh_public_key;
    }
    EXPECT_EQ(first.length(), 32);
    EXPECT_NE(first, second);
}

// A flipped byte in the ServerKeyExchange (its public value or its
// signature) makes the client refuse with decrypt_error; a public value the
// curve does not allow makes the side that receives it refuse with
// illegal_parameter.
TEST_F(ecdhe, altered_or_invalid_key_exchange_is_refused)
{
    const struct {
        const char* name;
        int offset;  // from the start of the ServerKeyExchange body; -1 from its end
    } flips[] = {{"public value", 10}, {"signature", -1}};
    for (const auto& f : flips) {
        SCOPED_TRACE(f.name);
        tls client, server;
        client.set_peer_name(bytes("pbx.example.com"));
        client.start_client();
        server.receive(client.send(str()));
        str flight = server.send(str());
        str altered;
        for (const parsed_record& r : split_records(flight)) {
            str fragment = r.fragment;
            if (r.type == 22 && fragment[0] == 12) {
                int at = f.offset >= 0 ? 4 + f.offset : fragment.length() - 1;
                fragment.set_at(at, char(fragment[at] ^ 0x01));
            }
            altered += tls_record(r.type, 0x0303, fragment);
        }
        client.receive(altered);
        EXPECT_TRUE(client.failed);
        EXPECT_EQ(clear_alerts(client.send(str())).back(), std::make_pair(2, 51));
    }

    // The client's public value: X25519 of low order, P-256 off the curve.
    const struct {
        const char* name;
        int group;
        str value;
    } bad_values[] = {
        {"X25519 zero point", 29, str(static_cast<unsigned char>(0), 32)},
        {"X25519 order 8",
         29, unhex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800")},
        {"X25519 short", 29, pattern(31)},
        {"P-256 off the curve", 23, unhex("04") + pattern(64)},
        {"P-256 compressed", 23, unhex("03") + pattern(32)},
    };
    for (const auto& b : bad_values) {
        SCOPED_TRACE(b.name);
        tls server;
        server.receive(tls_record(22, 0x0301, hello_with(groups({b.group}) + point_formats(unhex("00")))));
        ASSERT_EQ(server.ecdh_group_code, b.group);
        server.send(str());
        str body = one_byte(b.value.length()) + b.value;
        server.receive(tls_record(22, 0x0303, one_byte(16) + one_byte(0) + be16(body.length()) + body));
        EXPECT_TRUE(server.failed);
        EXPECT_EQ(clear_alerts(server.send(str())).back(), std::make_pair(2, 47));
    }
}

// ---------------------------------------------------------------- real peers

class ecdhe_peers : public tls_handshake_fixture {
protected:
    void SetUp() override
    {
        tls_handshake_fixture::SetUp();
        REQUIRE_PEER("openssl");
        REQUIRE_NAMESPACE(ns);
        ASSERT_TRUE(ns.enter());
        char pattern_text[] = "/tmp/vantrel-ecdhe-XXXXXX";
        folder = mkdtemp(pattern_text) ? std::string(pattern_text) : std::string();
        ASSERT_FALSE(folder.empty());
        const test_pki& pki = the_pki();
        write_file(folder + "/ca.pem", pki.ca.certificate_pem);
        write_file(folder + "/pbx.pem", pki.pbx.certificate_pem);
        write_file(folder + "/pbx.key", pki.pbx.key_pem);
    }
    void TearDown() override
    {
        ns.leave();
        if (!folder.empty()) std::filesystem::remove_all(folder);
        tls_handshake_fixture::TearDown();
    }

    network_namespace ns{"ecdhe"};
    std::string folder;
};

// The line s_client prints for the server's ephemeral key.
const char* temp_key_line(int group)
{
    return group == 29 ? "Server Temp Key: X25519" : "Server Temp Key: ECDH, prime256v1";
}

TEST_F(ecdhe_peers, openssl_client_completes_tls_with_each_group_and_suite)
{
    const struct {
        const char* name;
        const char* options;
        int group;
        const char* cipher;
        int suite;
    } cases[] = {
        {"X25519", "-groups X25519", 29, "ECDHE-RSA-AES128-GCM-SHA256", 0xC02F},
        {"P-256", "-groups P-256", 23, "ECDHE-RSA-AES128-GCM-SHA256", 0xC02F},
        {"AES256-GCM", "-groups P-256 -cipher ECDHE-RSA-AES256-GCM-SHA384", 23, "ECDHE-RSA-AES256-GCM-SHA384", 0xC030},
        {"CBC under TLS 1.2", "-groups X25519 -cipher ECDHE-RSA-AES128-SHA", 29, "ECDHE-RSA-AES128-SHA", 0xC013},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tls_echo_server server;
        server.session_cache = false;
        server.page = "hello over ecdhe\n";
        ASSERT_TRUE(server.open());
        peer_result peer = run_peer_while(
            ns.inside(ping_until_echo("openssl s_client -connect 127.0.0.1:" + std::to_string(server.port) +
                                      " -CAfile " + folder + "/ca.pem -verify_return_error " + c.options)),
            [&] { server.serve(); });
        EXPECT_EQ(peer.status, 0) << peer.output;
        EXPECT_NE(peer.output.find(std::string("Cipher    : ") + c.cipher + "\n"), std::string::npos) << peer.output;
        EXPECT_NE(peer.output.find(temp_key_line(c.group)), std::string::npos) << peer.output;
        EXPECT_NE(peer.output.find("Verify return code: 0 (ok)"), std::string::npos) << peer.output;
        EXPECT_NE(peer.output.find("echo:ping"), std::string::npos) << peer.output;
        ASSERT_EQ(server.results.size(), 1u);
        EXPECT_TRUE(server.results[0].done);
        EXPECT_EQ(server.results[0].suite, c.suite);
        EXPECT_EQ(server.results[0].group, c.group);
    }
}

// DTLS carries no application data here: what both sides share is the
// DTLS-SRTP keying material, which only matches when the ECDHE secret does.
TEST_F(ecdhe_peers, openssl_client_completes_dtls_with_each_group)
{
    for (int group : {29, 23}) {
        SCOPED_TRACE(group);
        dtls_echo_server server;
        ASSERT_TRUE(server.open());
        peer_result peer = run_peer_while(
            ns.inside(std::string("sh -c 'sleep 1 | openssl s_client -dtls1_2 -groups ") +
                      (group == 29 ? "X25519" : "P-256") + " -connect 127.0.0.1:" + std::to_string(server.port) +
                      " -use_srtp SRTP_AES128_CM_SHA1_80 -keymatexport EXTRACTOR-dtls_srtp -keymatexportlen 60'"),
            [&] { server.serve(); });
        ASSERT_FALSE(server.results.empty()) << peer.output;
        EXPECT_TRUE(server.results.back().done) << peer.output;
        EXPECT_EQ(server.results.back().suite, 0xC02F);
        EXPECT_EQ(server.results.back().group, group);
        EXPECT_NE(peer.output.find("Cipher    : ECDHE-RSA-AES128-GCM-SHA256"), std::string::npos) << peer.output;
        EXPECT_NE(peer.output.find(temp_key_line(group)), std::string::npos) << peer.output;
        std::string theirs = keying_material(peer.output);
        EXPECT_EQ(theirs.size(), 120u) << peer.output;
        EXPECT_EQ(theirs, server.results.back().srtp_keys);
    }
}

TEST_F(ecdhe_peers, curl_negotiates_an_ecdhe_suite)
{
    REQUIRE_PEER("curl");
    tls_echo_server server;
    server.session_cache = false;
    server.page = "hello over ecdhe\n";
    ASSERT_TRUE(server.open());
    std::string port = std::to_string(server.port);
    peer_result peer = run_peer_while(
        ns.inside("sh -c 'curl -v -sS --max-time 10 --cacert " + folder + "/ca.pem --resolve pbx.example.com:" + port +
                  ":127.0.0.1 https://pbx.example.com:" + port + "/ 2>&1'"),
        [&] { server.serve(); });
    EXPECT_EQ(peer.status, 0) << peer.output;
    EXPECT_NE(peer.output.find("hello over ecdhe\n"), std::string::npos) << peer.output;
    EXPECT_NE(peer.output.find("SSL connection using TLSv1.2 / ECDHE-RSA-AES128-GCM-SHA256"), std::string::npos)
        << peer.output;
    ASSERT_EQ(server.results.size(), 1u);
    EXPECT_EQ(server.results[0].suite, 0xC02F);
    EXPECT_EQ(server.results[0].group, 29);
}

// Our client against openssl s_server restricted to one group and one
// version: the ServerKeyExchange signature checks and the page arrives.
TEST_F(ecdhe_peers, our_client_against_openssl_server)
{
    const struct {
        const char* name;
        const char* options;
        int group;
        int suite;
        const char* version;
    } cases[] = {
        {"X25519", "-groups X25519", 29, 0xC02F, "0303"},
        {"P-256", "-groups P-256", 23, 0xC02F, "0303"},
        {"P-256 AES256", "-groups P-256 -cipher ECDHE-RSA-AES256-GCM-SHA384", 23, 0xC030, "0303"},
        {"CBC", "-groups X25519 -cipher ECDHE-RSA-AES128-SHA", 29, 0xC013, "0303"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int port = free_tcp_port();
        peer_result peer;
        tls client;
        std::string answer;
        {
            // s_server runs while our client connects from this thread.
            std::string command = ns.inside("openssl s_server -accept 127.0.0.1:" + std::to_string(port) + " -cert " +
                                            folder + "/pbx.pem -key " + folder + "/pbx.key -www -naccept 1 " +
                                            c.options);
            bool connected = false;
            int fd = -1;
            bool asked = false;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            peer = run_peer_while(command, [&] {
                if (std::chrono::steady_clock::now() > deadline) return;
                if (!connected) {
                    fd = socket(AF_INET, SOCK_STREAM, 0);
                    sockaddr_in address = loopback(port);
                    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                        close(fd);
                        fd = -1;
                        usleep(20000);
                        return;
                    }
                    connected = true;
                    client.set_description(str("client"));
                    client.set_peer_name(bytes("pbx.example.com"));
                    client.start_client();
                }
                if (fd < 0) return;
                str request = client.handshake_done && !asked ? bytes("GET / HTTP/1.0\r\n\r\n") : str();
                if (!request.empty()) asked = true;
                write_all(fd, client.send(request));
                pollfd p{fd, POLLIN, 0};
                if (client.failed || poll(&p, 1, 50) <= 0) return;
                char buffer[16384];
                ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    close(fd);
                    fd = -1;
                    return;
                }
                answer += text_of(client.receive(str(buffer, int(n))));
            });
            if (fd >= 0) close(fd);
        }
        EXPECT_TRUE(client.handshake_done) << peer.output;
        EXPECT_FALSE(client.failed);
        EXPECT_EQ(hex(client.version), c.version);
        EXPECT_EQ(int(bytes_to_int(client.cipher_suite)), c.suite);
        EXPECT_EQ(client.ecdh_group_code, c.group);
        EXPECT_NE(answer.find("HTTP/1.0 200 ok"), std::string::npos) << answer;
        EXPECT_EQ(text_of(client.get_server_info()), "pbx.example.com");
    }
}

// ECDSA P-256 client certificates made by openssl: a browser's self-signed
// one (accepted on DTLS once its CertificateVerify proves the key, without a
// client name) and one issued by a trusted ECDSA CA (its name becomes the
// client name). A certificate with an altered signature does not verify.
TEST_F(ecdhe_peers, ecdsa_client_certificates_on_dtls)
{
    const std::string f = folder;
    const std::string make =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + f +
        "/self.key -out " + f + "/self.pem -subj /CN=WebRTC -days 2 && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + f +
        "/eca.key -out " + f + "/eca.pem -subj '/O=vantrel tests/CN=Browser CA' -days 2 -sha256 "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign && "
        "openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + f +
        "/leaf.key -out " + f + "/leaf.csr -subj '/O=vantrel tests/CN=browser-7' && "
        "openssl x509 -req -in " + f + "/leaf.csr -CA " + f + "/eca.pem -CAkey " + f + "/eca.key -CAcreateserial " +
        "-days 2 -sha256 -out " + f + "/leaf.pem";
    ASSERT_TRUE(command_succeeds(make));
    auto der_of = [&](const std::string& name) {
        certificate c;
        c.read_pem(str("default"), bytes(command_output("cat " + f + "/" + name)), str());
        return c.get_body();
    };
    str self_der = der_of("self.pem");
    str leaf_der = der_of("leaf.pem");
    ASSERT_FALSE(self_der.empty());
    ASSERT_FALSE(leaf_der.empty());
    certificate_store::import(str("client"), str("Browser CA"), bytes(command_output("cat " + f + "/eca.pem")), str());

    // The chain check alone: the ECDSA signature of the CA, then the same
    // certificate with one signature byte changed.
    certificate good(str("client"), leaf_der);
    EXPECT_EQ(good.get_domain(), std::list<str>{bytes("browser-7")});
    EXPECT_EQ(good.get_ec_point().length(), 65);
    str altered = leaf_der;
    altered.set_at(altered.length() - 3, char(altered[altered.length() - 3] ^ 0x01));
    EXPECT_TRUE(certificate(str("client"), altered).get_domain().empty());

    const struct {
        const char* name;
        const char* files;
        const str* der;
        const char* client_info;
    } cases[] = {
        {"self-signed", "self", &self_der, ""},
        {"issued by a trusted CA", "leaf", &leaf_der, "browser-7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dtls_echo_server server;
        ASSERT_TRUE(server.open());
        peer_result peer = run_peer_while(
            ns.inside("sh -c 'sleep 1 | openssl s_client -dtls1_2 -connect 127.0.0.1:" + std::to_string(server.port) +
                      " -cert " + f + "/" + c.files + ".pem -key " + f + "/" + c.files +
                      ".key -use_srtp SRTP_AES128_CM_SHA1_80 -keymatexport EXTRACTOR-dtls_srtp -keymatexportlen 60'"),
            [&] { server.serve(); });
        ASSERT_FALSE(server.results.empty()) << peer.output;
        EXPECT_TRUE(server.results.back().done) << peer.output;
        EXPECT_EQ(server.results.back().peer_certificate, *c.der);
        EXPECT_EQ(server.results.back().client_info, c.client_info);
        EXPECT_EQ(keying_material(peer.output), server.results.back().srtp_keys);
    }
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
