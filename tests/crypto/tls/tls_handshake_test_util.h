// Shared by the handshake tests: a small certificate authority made once per
// test process (a CA, two server certificates and a client certificate, all
// RSA 2048 with SHA-256), the certificate store filled with them, and the
// pumps that carry records between two endpoints in memory.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "crypto/rsa.h"
#include "crypto/tls/tls.h"
#include "crypto/x509/certificate.h"
#include "crypto/x509/certificate_store.h"
#include "crypto/x509/certificate_writer.h"
#include "crypto/x509/der.h"
#include "tests/crypto/tls/tls_test_util.h"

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
