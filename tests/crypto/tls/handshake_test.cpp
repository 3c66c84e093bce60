// The server and client handshakes against each other in memory: versions and
// suites, application data, DTLS flights and SRTP keys, resumption from the
// session cache, client certificates and their CertificateVerify, the host
// name check, the refusal of out-of-order and malformed messages, the RSA
// premaster check, renegotiation and what the log may show.
#include <gtest/gtest.h>

#include "crypto/tls/peer_name.h"
#include "crypto/tls/tls_session_cache.h"
#include "crypto/x509/certificate_store.h"
#include "tests/crypto/tls/tls_handshake_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using handshake = tls_handshake_fixture;

// Makes the client's ClientHello offer another version, as an older or a
// newer client would: in the bytes on their way, in its transcript and in
// what its premaster secret carries.
void offer_version(tls& client, int version, str& wire)
{
    const int at = client.dtls ? 12 : 4;
    client.handshake_messages.set_at(at, char(version >> 8));
    client.handshake_messages.set_at(at + 1, char(version));
    client.offered_version = be16(version);
    if (client.dtls) {
        client.flight[0].data.set_at(12, char(version >> 8));
        client.flight[0].data.set_at(13, char(version));
    } else {
        wire.set_at(5 + at, char(version >> 8));
        wire.set_at(5 + at + 1, char(version));
    }
}

const struct version_case {
    const char* name;
    bool datagram;
    int offered;
    int version;
    int suite;
} version_cases[] = {
    {"TLS 1.2", false, 0x0303, 0x0303, 0xC02F},
    {"TLS 1.3 offered in client_version", false, 0x0304, 0x0303, 0xC02F},
    {"DTLS 1.2", true, 0xFEFD, 0xFEFD, 0xC02F},
};

TEST_F(handshake, full_handshake_for_each_version)
{
    for (const version_case& c : version_cases) {
        SCOPED_TRACE(c.name);
        tls client, server;
        client.set_peer_name(bytes("pbx.example.com"));
        if (c.datagram) {
            server.start_dtls(false);
            client.start_dtls(true);
            client.verify_certs(true);
            str unused;
            offer_version(client, c.offered, unused);
            pump_dtls(client, server);
        } else {
            client.start_client();
            str hello = client.send(str());
            offer_version(client, c.offered, hello);
            server.receive(hello);
            pump_tls(client, server);
        }
        ASSERT_TRUE(client.handshake_done);
        ASSERT_TRUE(server.handshake_done);
        EXPECT_FALSE(client.failed || server.failed);
        EXPECT_EQ(int(bytes_to_int(client.version)), c.version);
        EXPECT_EQ(server.version, client.version);
        EXPECT_EQ(int(bytes_to_int(server.cipher_suite)), c.suite);
        EXPECT_EQ(client.params.master_secret, server.params.master_secret);
        EXPECT_TRUE(client.params.extended_master_secret && server.params.extended_master_secret);
        EXPECT_TRUE(client.secure_renegotiation && server.secure_renegotiation);
        EXPECT_EQ(text_of(client.get_server_info()), "pbx.example.com");
        if (c.datagram) {
            EXPECT_TRUE(client.srtp_keys_ready && server.srtp_keys_ready);
            EXPECT_EQ(client.srtp_key_material.length(), 60);
            EXPECT_EQ(client.srtp_key_material, server.srtp_key_material);
            EXPECT_EQ(client.srtp_key_material, client.export_keying_material(bytes("EXTRACTOR-dtls_srtp"), 60));
            EXPECT_EQ(hex(client.srtp_profile), "0001");
            EXPECT_EQ(server.srtp_profile, client.srtp_profile);
            EXPECT_EQ(client.read_epoch, 1);
            EXPECT_EQ(server.read_epoch, 1);
        } else {
            EXPECT_EQ(text_of(server.receive(client.send(bytes("ping")))), "ping");
            EXPECT_EQ(text_of(client.receive(server.send(bytes("pong")))), "pong");
        }
    }
}

TEST_F(handshake, versions_before_1_2_are_refused_with_protocol_version)
{
    const struct {
        const char* name;
        bool datagram;
        int version;
    } cases[] = {
        {"TLS 1.1", false, 0x0302}, {"TLS 1.0", false, 0x0301}, {"SSL 3.0", false, 0x0300}, {"DTLS 1.0", true, 0xFEFF},
    };
    // A client offering at most that version: the server answers with the
    // fatal alert alone, and the client ends too.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("offered ") + c.name);
        tls client, server;
        client.set_peer_name(bytes("pbx.example.com"));
        if (c.datagram) {
            server.start_dtls(false);
            client.start_dtls(true);
            str unused;
            offer_version(client, c.version, unused);
            for (const str& d : client.get_dtls_flight()) server.receive_datagram(d);
            std::vector<str> answer = server.get_dtls_flight();
            ASSERT_EQ(answer.size(), 1u);
            EXPECT_EQ(hex(answer[0].midstr(13)), "0246");
            EXPECT_EQ(static_cast<unsigned char>(answer[0][0]), 21);
            client.receive_datagram(answer[0]);
        } else {
            client.start_client();
            str hello = client.send(str());
            offer_version(client, c.version, hello);
            server.receive(hello);
            str answer = server.send(str());
            EXPECT_EQ(clear_alerts(answer), (std::vector<std::pair<int, int>>{{2, 70}}));
            EXPECT_EQ(split_records(answer).size(), 1u);
            client.receive(answer);
        }
        EXPECT_TRUE(server.failed);
        EXPECT_TRUE(client.failed);
        EXPECT_FALSE(server.handshake_done || client.handshake_done);
        EXPECT_TRUE(server.params.master_secret.empty());
    }
    // A server choosing that version (or one never offered) for our client:
    // the client answers protocol_version and goes no further.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("chosen ") + c.name);
        tls client, server;
        client.set_peer_name(bytes("pbx.example.com"));
        if (c.datagram) {
            server.start_dtls(false);
            client.start_dtls(true);
            for (const str& d : client.get_dtls_flight()) server.receive_datagram(d);
            std::vector<str> flight = server.get_dtls_flight();
            ASSERT_FALSE(flight.empty());
            // Record header 13 bytes, fragment header 12: then server_version.
            ASSERT_EQ(static_cast<unsigned char>(flight[0][13]), 2);
            flight[0].set_at(25, char(c.version >> 8));
            flight[0].set_at(26, char(c.version));
            client.flight_ready = false;
            for (const str& d : flight) client.receive_datagram(d);
            std::vector<str> answer = client.get_dtls_flight();
            ASSERT_FALSE(answer.empty());
            EXPECT_EQ(hex(answer.back().midstr(13)), "0246");
        } else {
            client.start_client();
            server.receive(client.send(str()));
            str flight = server.send(str());
            // Record header 5 bytes, message header 4: then server_version.
            ASSERT_EQ(static_cast<unsigned char>(flight[5]), 2);
            flight.set_at(9, char(c.version >> 8));
            flight.set_at(10, char(c.version));
            client.receive(flight);
            EXPECT_EQ(clear_alerts(client.send(str())), (std::vector<std::pair<int, int>>{{2, 70}}));
        }
        EXPECT_TRUE(client.failed);
        EXPECT_FALSE(client.handshake_done);
        EXPECT_TRUE(client.params.master_secret.empty());
    }
}

TEST_F(handshake, lost_dtls_flights_are_sent_again)
{
    tls client, server;
    server.start_dtls(false);
    client.start_dtls(true);
    // The server's first flight is lost: the client's retransmitted hello
    // makes the server send it again.
    server.receive_datagram(client.get_dtls_flight()[0]);
    ASSERT_TRUE(server.flight_ready);
    server.flight_ready = false;
    server.get_dtls_flight();
    for (const str& d : client.get_dtls_flight()) server.receive_datagram(d);
    EXPECT_TRUE(server.flight_ready);
    client.flight_ready = false;
    pump_dtls(client, server);
    EXPECT_TRUE(client.handshake_done && server.handshake_done);

    // The server's last flight is lost: the client's Finished again brings it.
    tls client2, server2;
    server2.start_dtls(false);
    client2.start_dtls(true);
    auto deliver = [](tls& from, tls& to) {
        from.flight_ready = false;
        for (const str& d : from.get_dtls_flight()) to.receive_datagram(d);
    };
    deliver(client2, server2);  // ClientHello
    deliver(server2, client2);  // ServerHello ... ServerHelloDone
    deliver(client2, server2);  // ClientKeyExchange, ChangeCipherSpec, Finished
    ASSERT_TRUE(server2.handshake_done);
    server2.flight_ready = false;
    server2.get_dtls_flight();  // lost on the way
    EXPECT_FALSE(client2.handshake_done);
    deliver(client2, server2);  // the client's retransmission
    ASSERT_TRUE(server2.flight_ready);
    deliver(server2, client2);
    EXPECT_TRUE(client2.handshake_done);
    EXPECT_EQ(client2.srtp_key_material, server2.srtp_key_material);
}

TEST_F(handshake, server_name_selects_the_certificate_and_the_name_is_checked)
{
    const struct {
        const char* peer_name;
        const char* alt_name;
        bool verify;
        const char* server_info;  // empty: alert 46
    } cases[] = {
        {"pbx.example.com", "", true, "pbx.example.com"},
        {"PBX.Example.COM", "", true, "pbx.example.com"},
        {"other.example.org", "", true, "other.example.org"},
        {"a.sip.example.com", "", true, "*.sip.example.com"},
        {"a.b.sip.example.com", "", true, ""},
        {"sip.example.com", "", true, ""},
        {"127.0.0.1", "", true, "127.0.0.1"},
        {"127.0.0.2", "", true, ""},
        {"wrong.example.com", "pbx.example.com", true, "pbx.example.com"},
        {"wrong.example.com", "", true, ""},
        {"", "", true, ""},
        {"wrong.example.com", "", false, "pbx.example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.peer_name);
        tls_log_capture log;
        tls client, server;
        client.set_peer_name(bytes(c.peer_name));
        client.set_alt_peer_name(bytes(c.alt_name));
        client.verify_certs(c.verify);
        client.start_client();
        pump_tls(client, server);
        EXPECT_EQ(text_of(client.get_server_info()), c.server_info);
        EXPECT_EQ(client.handshake_done, *c.server_info != 0);
        if (!*c.server_info) {
            EXPECT_TRUE(client.failed);
            EXPECT_TRUE(server.failed);  // it got the alert
            EXPECT_TRUE(log.has("Alert(2, 46)"));
            EXPECT_TRUE(log.has(std::string("Certificate for ") + c.peer_name +
                                " could not be verified against 127.0.0.1 pbx.example.com *.sip.example.com"));
        }
    }
}

TEST_F(handshake, untrusted_chain_gives_certificate_unknown_and_logs_its_top_as_pem)
{
    certificate_store::remove(str("server"), str("Vantrel Test CA"));
    tls_log_capture log;
    tls client, server;
    client.set_peer_name(bytes("pbx.example.com"));
    client.start_client();
    pump_tls(client, server);
    EXPECT_TRUE(client.failed);
    EXPECT_FALSE(client.certificate_rejected());
    EXPECT_TRUE(log.has("Alert(2, 46)"));
    EXPECT_TRUE(log.has("The following certificate needs to be imported in order to trust the server"));
    log_mutex.lock();
    bool pem_attached = false;
    for (const auto& entry : get_system_log().entries)
        if (text_of(entry.text).find("needs to be imported") != std::string::npos)
            pem_attached = text_of(entry.tag).find("-----BEGIN CERTIFICATE-----\r\n") == 0;
    log_mutex.unlock();
    EXPECT_TRUE(pem_attached);
}

TEST(peer_name, rfc6125_matching)
{
    const struct {
        const char* certificate_name;
        const char* host;
        bool match;
    } cases[] = {
        {"pbx.example.com", "pbx.example.com", true},
        {"PBX.example.com", "pbx.EXAMPLE.com", true},
        {"pbx.example.com", "pbx.example.com.", true},
        {"*.example.com", "pbx.example.com", true},
        {"*.example.com", "example.com", false},
        {"*.example.com", "a.pbx.example.com", false},
        {"*.example.com", ".example.com", false},
        {"*.com", "example.com", false},
        {"p*.example.com", "pbx.example.com", false},
        {"*.example.com", "", false},
        {"", "pbx.example.com", false},
        {"pbx.example.com", "pbx.example.co", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.certificate_name) + " / " + c.host);
        EXPECT_EQ(match_peer_name(bytes(c.certificate_name), bytes(c.host)), c.match);
    }
    EXPECT_FALSE(match_peer_name(str("pbx.example.com\0evil", 20), bytes("pbx.example.com")));
}

TEST_F(handshake, resumption_needs_both_finished_and_the_same_version)
{
    tls_log_capture log;
    tls first_client, first_server;
    first_server.enable_session(true);
    first_client.set_peer_name(bytes("pbx.example.com"));
    first_client.start_client();
    pump_tls(first_client, first_server);
    ASSERT_TRUE(first_server.handshake_done);
    str id = first_server.session_id;
    ASSERT_EQ(id.length(), 32);
    EXPECT_EQ(first_client.session_id, id);

    // A client offering the id gets ServerHello, ChangeCipherSpec and
    // Finished at once, under the cached master secret.
    auto resume_offer = [&](int version, tls& server) {
        tls client;
        client.session_id = id;
        client.start_client();
        str hello = client.send(str());
        if (version) offer_version(client, version, hello);
        server.enable_session(true);
        server.receive(hello);
        return split_records(server.send(str()));
    };
    tls resuming;
    std::vector<parsed_record> answer = resume_offer(0, resuming);
    ASSERT_EQ(answer.size(), 3u);
    EXPECT_EQ(answer[0].type, 22);
    EXPECT_EQ(answer[1].type, 20);
    EXPECT_EQ(answer[2].type, 22);
    EXPECT_TRUE(resuming.resumed);
    EXPECT_EQ(resuming.session_id, id);
    EXPECT_EQ(resuming.params.master_secret, first_server.params.master_secret);
    EXPECT_TRUE(log.has("Resuming session " + hex(id)));

    // A session kept from another version: a full handshake with a new id.
    tls_session kept, other_version;
    ASSERT_TRUE(session_resume(id, kept));
    other_version.copy_values(kept);
    other_version.version = be16(0x0301);
    ASSERT_TRUE(session_store(id, other_version));
    tls downgraded;
    answer = resume_offer(0, downgraded);
    EXPECT_EQ(answer.size(), 4u);  // ServerHello, Certificate, ServerKeyExchange, ServerHelloDone
    EXPECT_FALSE(downgraded.resumed);
    EXPECT_NE(downgraded.session_id, id);
    EXPECT_EQ(downgraded.session_id.length(), 32);

    // A handshake whose client Finished fails leaves nothing to resume.
    tls bad_client, bad_server;
    bad_server.enable_session(true);
    bad_client.set_peer_name(bytes("pbx.example.com"));
    bad_client.start_client();
    int hop = 0;
    pump_tls(bad_client, bad_server, [&](bool from_client, const str& bytes) {
        str out = bytes;
        if (from_client && ++hop == 2) out.set_at(out.length() - 1, char(out[out.length() - 1] ^ 1));
        return out;
    });
    EXPECT_TRUE(bad_server.failed);
    str bad_id = bad_server.session_id;
    ASSERT_FALSE(bad_id.empty());
    tls_session values;
    EXPECT_FALSE(session_resume(bad_id, values));

    // Without the cache switched on, no id is sent and nothing is stored.
    tls plain_client, plain_server;
    plain_client.set_peer_name(bytes("pbx.example.com"));
    plain_client.start_client();
    pump_tls(plain_client, plain_server);
    EXPECT_TRUE(plain_client.handshake_done);
    EXPECT_TRUE(plain_client.session_id.empty());
}

struct certificate_case {
    const char* name;
    const char* client_domain;
    bool datagram;
    bool corrupt_verify;
    const char* client_info;
    bool done;
};

TEST_F(handshake, client_certificate_counts_only_with_a_valid_certificate_verify)
{
    tls::set_distinguished_names({the_pki().ca_name});
    const certificate_case cases[] = {
        {"trusted chain", "phone", false, false, "phone-17", true},
        {"trusted chain, bad signature", "phone", false, true, "", false},
        {"issuer not asked for", "rogue", false, false, "", true},
        {"DTLS trusted chain", "phone", true, false, "phone-17", true},
        {"DTLS untrusted chain", "rogue", true, false, "", true},
    };
    for (const certificate_case& c : cases) {
        SCOPED_TRACE(c.name);
        tls_log_capture log;
        tls client, server;
        server.request_client_certificate(true);
        client.set_peer_name(bytes("pbx.example.com"));
        client.set_certificate_domain(bytes(c.client_domain));
        if (c.datagram) {
            if (std::string(c.client_domain) == "rogue") tls::set_distinguished_names({});
            server.start_dtls(false);
            client.start_dtls(true);
            pump_dtls(client, server);
            tls::set_distinguished_names({the_pki().ca_name});
        } else {
            client.start_client();
            pump_tls(client, server, [&](bool from_client, const str& bytes) {
                if (!from_client || !c.corrupt_verify) return bytes;
                // The client's flight in clear: Certificate, ClientKeyExchange,
                // CertificateVerify; flip the signature's last byte.
                str out;
                for (const parsed_record& r : split_records(bytes)) {
                    str fragment = r.fragment;
                    if (r.type == 22 && static_cast<unsigned char>(fragment[0]) == 15)
                        fragment.set_at(fragment.length() - 1, char(fragment[fragment.length() - 1] ^ 1));
                    out += tls_record(r.type, r.version, fragment);
                }
                return out;
            });
        }
        EXPECT_EQ(server.handshake_done, c.done);
        EXPECT_EQ(text_of(server.get_client_info()), c.client_info);
        if (c.corrupt_verify) {
            EXPECT_TRUE(log.has("Client certificate signature did not verify"));
            EXPECT_TRUE(log.has("Alert(2, 51)"));
        }
        if (c.datagram && std::string(c.client_domain) == "rogue") {
            // Not trusted, but its key was proven: the fingerprint can be used.
            EXPECT_EQ(server.peer_certificate, the_pki().rogue.certificate_der);
            EXPECT_TRUE(log.has("Client certificate was present, but could not be verified and therefore was ignored"));
        }
    }
}

// A ClientHello made by hand: version, suites, extensions block (absent when
// extensions is null).
str client_hello(int version, const std::vector<int>& suites, const str* extensions = nullptr, bool datagram = false)
{
    str list;
    for (int s : suites) list += be16(s);
    str body = be16(version) + pattern(32) + one_byte(0);
    if (datagram) body += one_byte(0);
    body += be16(list.length()) + list + unhex("0100");
    if (extensions) body += be16(extensions->length()) + *extensions;
    if (datagram)
        return one_byte(1) + one_byte(0) + be16(body.length()) + be16(0) + unhex("000000") + one_byte(0) +
               be16(body.length()) + body;
    return one_byte(1) + one_byte(0) + be16(body.length()) + body;
}

TEST_F(handshake, server_chooses_version_and_suite_or_refuses)
{
    str bad_renegotiation = unhex("ff01000201aa");
    str fallback_ext;
    const struct {
        const char* name;
        int version;
        std::vector<int> suites;
        const str* extensions;
        int answer_version;  // 0: refused
        int suite;
        int alert;
    } cases[] = {
        {"1.2 prefers GCM", 0x0303, {0x0035, 0x002F, 0x009D, 0x009C}, nullptr, 0x0303, 0x009C, 0},
        {"1.2 CBC only", 0x0303, {0x0035, 0x002F}, nullptr, 0x0303, 0x002F, 0},
        {"future version", 0x0304, {0x002F}, nullptr, 0x0303, 0x002F, 0},
        {"fallback signal at 1.2", 0x0303, {0x002F, 0x5600}, nullptr, 0x0303, 0x002F, 0},
        {"TLS 1.1", 0x0302, {0x009C, 0x002F}, nullptr, 0, 0, 70},
        {"TLS 1.0", 0x0301, {0x002F, 0x0035}, nullptr, 0, 0, 70},
        {"RC4 only", 0x0303, {0x0004, 0x0005}, nullptr, 0, 0, 40},
        {"3DES only", 0x0303, {0x000A}, nullptr, 0, 0, 40},
        {"SSL 3.0", 0x0300, {0x002F}, nullptr, 0, 0, 70},
        {"SSL 2", 0x0200, {0x002F}, nullptr, 0, 0, 70},
        {"renegotiation_info not empty", 0x0303, {0x002F}, &bad_renegotiation, 0, 0, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tls_log_capture log;
        tls server;
        server.receive(tls_record(22, 0x0301, client_hello(c.version, c.suites, c.extensions)));
        std::vector<parsed_record> out = split_records(server.send(str()));
        ASSERT_FALSE(out.empty());
        if (c.answer_version) {
            EXPECT_FALSE(server.failed);
            ASSERT_EQ(out[0].type, 22);
            EXPECT_EQ(int(bytes_to_int(out[0].fragment.midstr(4, 2))), c.answer_version);
            EXPECT_EQ(int(bytes_to_int(out[0].fragment.midstr(4 + 2 + 32 + 1, 2))), c.suite);
        } else {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].type, 21);
            EXPECT_EQ(static_cast<unsigned char>(out[0].fragment[1]), c.alert);
        }
        if (c.version == 0x0200) {
            EXPECT_TRUE(log.has("SSL version 2.0 is not supported"));
        }
        if (c.version == 0x0301) {
            EXPECT_EQ(log.level_of("SSL version 3.1 is not supported"), 7);
        }
    }
    // DTLS counts down: 1.2 and anything newer get 1.2, 1.0 is refused.
    const struct {
        int offered;
        int answer_version;  // 0: refused with protocol_version
    } dtls_cases[] = {{0xFEFD, 0xFEFD}, {0xFEFC, 0xFEFD}, {0xFEFF, 0}, {0x0303, 0}};
    for (const auto& c : dtls_cases) {
        SCOPED_TRACE(c.offered);
        tls server;
        server.start_dtls(false);
        server.receive_datagram(dtls_record(22, 0xFEFF, 0, 0, client_hello(c.offered, {0x002F}, nullptr, true)));
        ASSERT_FALSE(server.flight.empty());
        if (c.answer_version) {
            EXPECT_EQ(int(bytes_to_int(server.flight[0].data.midstr(12, 2))), c.answer_version);
        } else {
            EXPECT_TRUE(server.failed);
            ASSERT_EQ(server.flight.size(), 1u);
            EXPECT_EQ(hex(server.flight[0].data), "0246");
        }
    }
}

TEST_F(handshake, server_without_a_certificate_refuses_with_handshake_failure)
{
    certificate_store::reset();
    tls_log_capture log;
    tls server;
    server.set_description(bytes("sip"));
    server.receive(tls_record(22, 0x0301, client_hello(0x0303, {0x009C, 0x002F})));
    EXPECT_EQ(clear_alerts(server.send(str())), (std::vector<std::pair<int, int>>{{2, 40}}));
    EXPECT_TRUE(log.has("sip: No certificate with a private key for \"\""));
}

TEST_F(handshake, malformed_and_out_of_order_messages_end_the_handshake)
{
    str good = client_hello(0x0303, {0x002F});
    const struct {
        const char* name;
        str records;
        int alert;
    } cases[] = {
        {"truncated hello", tls_record(22, 0x0301, one_byte(1) + unhex("000010") + good.midstr(4, 16)), 50},
        {"hello with trailing bytes", tls_record(22, 0x0301, one_byte(1) + one_byte(0) +
                                                                  be16(good.length() - 4 + 1) + good.midstr(4) +
                                                                  one_byte(0)), 50},
        {"key exchange first", tls_record(22, 0x0303, unhex("1000000400020000")), 10},
        {"finished first", tls_record(22, 0x0303, unhex("1400000c") + pattern(12)), 10},
        {"change cipher spec first", tls_record(20, 0x0303, unhex("01")), 10},
        {"server hello to a server", tls_record(22, 0x0303, unhex("0200000100")), 10},
        {"unknown type", tls_record(22, 0x0303, unhex("7f000000")), 10},
        {"hello twice", tls_record(22, 0x0301, good + good), 10},
        {"application data first", tls_record(23, 0x0303, bytes("GET /")), 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tls server;
        server.receive(c.records);
        std::vector<std::pair<int, int>> alerts = clear_alerts(server.send(str()));
        ASSERT_FALSE(alerts.empty());
        EXPECT_EQ(alerts.back(), std::make_pair(2, c.alert));
        EXPECT_TRUE(server.failed);
        EXPECT_FALSE(server.handshake_done);
        // Nothing is taken or sent any more.
        EXPECT_TRUE(server.receive(tls_record(23, 0x0303, bytes("x"))).empty());
        EXPECT_TRUE(server.send(bytes("data")).empty());
    }

    // The client side: a ServerHelloDone before the Certificate, and a
    // ServerHello choosing a suite that was not offered.
    tls client;
    client.start_client();
    client.send(str());
    str hello_body = unhex("0303") + pattern(32) + unhex("00") + unhex("002f00");
    client.receive(tls_record(22, 0x0303, one_byte(2) + one_byte(0) + be16(hello_body.length()) + hello_body +
                                              unhex("0e000000")));
    EXPECT_EQ(clear_alerts(client.send(str())).back(), std::make_pair(2, 10));
    tls client2;
    client2.start_client();
    client2.send(str());
    str rc4 = unhex("0303") + pattern(32) + unhex("00") + unhex("000500");
    client2.receive(tls_record(22, 0x0303, one_byte(2) + one_byte(0) + be16(rc4.length()) + rc4));
    EXPECT_EQ(clear_alerts(client2.send(str())).back(), std::make_pair(2, 47));
}

TEST_F(handshake, bad_premaster_secret_looks_like_any_wrong_secret)
{
    // Premaster blocks the client could send: good, wrong version, bad
    // padding, no separator. Each is taken without an alert; only the
    // good one gives the master secret both sides agree on.
    const char* kinds[] = {"good", "version", "padding type", "no separator", "short"};
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        tls client, server;
        client.set_peer_name(bytes("pbx.example.com"));
        client.start_client();
        // The ECDHE suites become codes the server passes over, so that it
        // chooses RSA key exchange.
        std::string hello = hex(client.send(str()));
        size_t ecdhe = hello.find("c02fc030c013");
        ASSERT_NE(ecdhe, std::string::npos);
        hello.replace(ecdhe, 12, "000a000a000a");
        server.receive(unhex(hello.c_str()));
        ASSERT_EQ(hex(server.cipher_suite), "009c");
        client.receive(server.send(str()));
        ASSERT_EQ(client.expected, tls_handshake_step::change_cipher_spec);
        str flight = client.send(str());
        std::vector<parsed_record> records = split_records(flight);
        // Replace the ClientKeyExchange by one built here.
        str premaster = be16(0x0303) + pattern(46);
        int k = server.keypair.block_size();
        str block = unhex("0002") + str(static_cast<unsigned char>(0x5A), k - 3 - 48) + one_byte(0) + premaster;
        std::string which = kind;
        if (which == "version") block = block.leftstr(k - 48) + be16(0x0301) + pattern(46);
        if (which == "padding type") block.set_at(1, 1);
        if (which == "no separator") block.set_at(k - 49, 0x5A);
        rsa_keypair key;
        key.set_public(server.keypair.get_e().get_bytes(0), server.keypair.get_n().get_bytes(0));
        str encrypted = which == "short" ? pattern(k - 1) : key.encrypt(block);
        str body = be16(encrypted.length()) + encrypted;
        str message = one_byte(16) + one_byte(0) + be16(body.length()) + body;
        server.receive(tls_record(22, 0x0303, message));
        EXPECT_FALSE(server.failed);
        EXPECT_EQ(server.expected, tls_handshake_step::change_cipher_spec);
        // What the master secret would be from the good premaster.
        tls reference = server;
        reference.handshake_messages = server.handshake_messages;
        reference.compute_master_secret(premaster);
        EXPECT_EQ(server.params.master_secret == reference.params.master_secret, which == "good");
        (void)records;
    }
}

TEST_F(handshake, renegotiation_is_refused_and_the_connection_goes_on)
{
    tls_log_capture log;
    tls client, server;
    client.set_peer_name(bytes("pbx.example.com"));
    client.start_client();
    pump_tls(client, server);
    ASSERT_TRUE(server.handshake_done);
    // A ClientHello on the finished connection, protected like any record.
    client.send_handshake(1, client_hello(0x0303, {0x002F}).midstr(4));
    server.receive(client.send(str()));
    EXPECT_FALSE(server.failed);
    client.receive(server.send(str()));
    EXPECT_TRUE(log.has("Alert(1, 100)"));
    EXPECT_EQ(text_of(server.receive(client.send(bytes("still here")))), "still here");
    // A HelloRequest to the client is answered the same way.
    server.send_handshake(0, str());
    client.receive(server.send(str()));
    EXPECT_FALSE(client.failed);
    EXPECT_EQ(text_of(client.receive(server.send(bytes("and here")))), "and here");
}

TEST_F(handshake, no_secret_reaches_the_log)
{
    tls_log_capture log;
    tls client, server;
    client.set_peer_name(bytes("pbx.example.com"));
    client.start_client();
    pump_tls(client, server);
    ASSERT_TRUE(server.handshake_done);
    std::string master = hex(server.params.master_secret);
    std::string key_half = master.substr(0, 16);
    bool masked = false;
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(line.find(key_half), std::string::npos) << line;
        if (line.find("Master Secret(***)") != std::string::npos) masked = true;
    }
    EXPECT_TRUE(masked);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
