// certificate: one X.509 chain (DER, end-entity first) with what the system
// needs of its end-entity certificate (issuer, subject, extensions, names,
// RSA or P-256 public key, validity and CA constraints) and, optionally, the RSA
// private key that goes with it. Parsing with the type "server" or "client"
// also verifies the chain against the trusted entries of the certificate store.
#pragma once
#include <cstdint>
#include <list>

#include "core/string/str.h"

class certificate {
public:
    certificate() {}
    // One DER certificate, parsed with the type.
    certificate(const str& type, const str& der);
    // A chain of DER certificates, parsed with the type, and a DER private
    // key (PKCS#1 or PKCS#8) read when not empty.
    certificate(const str& type, const std::list<str>& chain, const str& key_der);
    // A chain parsed with "server" or "client" and verified against that one
    // certificate instead of the store's trusted entries.
    certificate(const str& type, const std::list<str>& chain, const certificate& anchor);

    // The CERTIFICATE blocks of chain_text become the chain, which is parsed
    // with the type; then the private key of key_text, when there is one, is
    // read and must belong to the end-entity certificate.
    bool read_pem(const str& type, const str& chain_text, const str& key_text);
    // Reads every certificate of the chain; "server" and "client" also verify
    // it. A chain that fails verification leaves the parsed fields as they
    // were.
    void parse(const str& type);

    // Fills key_n to key_q from the DER key.
    void read_private_key();

    std::list<str> get_cert() const { return cert; }
    str get_body() const { return cert.empty() ? str() : cert.front(); }
    bool empty() const { return cert.empty(); }
    str get_chain_issuer() const { return chain_issuer; }
    str get_issuer() const { return issuer; }
    str get_subject() const { return subject; }
    str get_extensions() const { return extensions; }
    std::list<str> get_domain() const { return domain; }
    str get_modulo() const { return modulo; }
    str get_exponent() const { return exponent; }
    // The 65-byte point of a P-256 key; empty for an RSA key.
    str get_ec_point() const { return ec_point; }
    str get_key() const { return key; }
    str get_key_n() const { return key_n; }
    str get_key_e() const { return key_e; }
    str get_key_d() const { return key_d; }
    str get_key_p() const { return key_p; }
    str get_key_q() const { return key_q; }

    // The validity of the end-entity certificate in seconds since 1970 (0
    // when it could not be read).
    int64_t get_not_before() const { return not_before; }
    int64_t get_not_after() const { return not_after; }
    // Basic constraints: -1 without the extension, else whether it is a CA.
    int get_ca() const { return ca; }
    // pathLenConstraint; -1 when none.
    int get_path_length() const { return path_length; }
    // keyUsage bits (bit 0 digitalSignature ... bit 8 decipherOnly); -1 when
    // the extension is absent.
    int get_key_usage() const { return key_usage; }
    // True when the last parse found the structure of a certificate in every
    // element of a non-empty chain.
    bool is_readable() const { return readable; }

private:
    void parse_against(const str& type, const certificate* anchor);

    std::list<str> cert;
    str chain_issuer;
    str issuer;
    str subject;
    str extensions;
    std::list<str> domain;
    str modulo;
    str exponent;
    str ec_point;
    str key;
    str key_n;
    str key_e;
    str key_d;
    str key_p;
    str key_q;
    int64_t not_before = 0;
    int64_t not_after = 0;
    int ca = -1;
    int path_length = -1;
    int key_usage = -1;
    bool readable = false;
};

// The names a certificate is issued for: the commonName values of the Name
// content in order (else its last organizationalUnitName), then every entry
// of the subjectAltName extension (IP addresses as their raw bytes).
std::list<str> get_certificate_names(const str& name, const str& extensions);

// The wall clock that validity dates are checked against, in seconds since
// 1970. Tests point it at a fixed time.
extern int64_t (*certificate_clock)();
