// Shared by the certificate files only: the object identifiers they compare,
// the fields of one DER certificate, the validity time conversions and the
// chain verifier that parsing runs for the types "server" and "client".
#pragma once
#include "runtime/clock/calendar.h"
#include <cstdint>
#include <list>

#include "core/string/str.h"

// Object identifiers as the content bytes of their OID elements.
struct x509_oid {
    const unsigned char* bytes;
    int length;
    str value() const { return str(bytes, length); }
    bool matches(const str& oid) const;
};

namespace oid {
extern const x509_oid rsa_encryption;
extern const x509_oid md2_with_rsa;
extern const x509_oid md5_with_rsa;
extern const x509_oid sha1_with_rsa;
extern const x509_oid sha256_with_rsa;
extern const x509_oid sha384_with_rsa;
extern const x509_oid sha512_with_rsa;
extern const x509_oid ecdsa_with_sha256;
extern const x509_oid ecdsa_with_sha384;
extern const x509_oid common_name;
extern const x509_oid organization;
extern const x509_oid organizational_unit;
extern const x509_oid subject_key_identifier;
extern const x509_oid key_usage;
extern const x509_oid subject_alt_name;
extern const x509_oid basic_constraints;
extern const x509_oid ext_key_usage;
extern const x509_oid server_auth;
extern const x509_oid client_auth;
extern const x509_oid any_extended_key_usage;
}  // namespace oid

// keyUsage bits as numbered in RFC 5280.
constexpr int key_usage_digital_signature = 1 << 0;
constexpr int key_usage_key_encipherment = 1 << 2;
constexpr int key_usage_key_cert_sign = 1 << 5;
// extendedKeyUsage purposes as bits.
constexpr int eku_server_auth = 1;
constexpr int eku_client_auth = 2;
constexpr int eku_any = 4;

// What one DER certificate holds, cut out with the element readers. Missing
// elements read as empty.
struct certificate_fields {
    str body;                 // the whole DER certificate
    str tbs_element;          // tbsCertificate with tag and length: the signed bytes
    str signature_algorithm;  // content of the signatureAlgorithm SEQUENCE
    str signature;            // the BIT STRING's content without leading zero bytes
    int version = 1;
    str issuer;               // content of the issuer Name
    str subject;              // content of the subject Name
    str extensions;           // the Extensions SEQUENCE element
    str modulo;               // RSA only; empty for other keys
    str exponent;
    str ec_point;             // a P-256 key as its 65-byte point; empty for other keys
    bool dates_read = false;
    int64_t not_before = 0;
    int64_t not_after = 0;
    int ca = -1;
    int path_length = -1;
    int key_usage = -1;
    int ext_key_usage = -1;
    bool readable = false;    // certificate, tbsCertificate, algorithm and key present
};

void read_certificate_fields(const str& der, certificate_fields& fields);
str strip_leading_zeros(const str& bytes);
// The OID at the start of an AlgorithmIdentifier's content.
str algorithm_oid(const str& algorithm);
// Bits of an RSA modulus given as big-endian bytes.
int modulus_bits(const str& modulus);

// A UTCTime (tag 0x17) or GeneralizedTime (0x18) as seconds since 1970.
bool read_x509_time(int tag, const str& text, int64_t& seconds);
// The element for a time: UTCTime for the years 1950 to 2049, else
// GeneralizedTime (RFC 5280, 4.1.2.5).
str x509_time_element(int64_t seconds);
int64_t year_of(int64_t seconds);

// The issuer Name element and its PrintableString commonName of the last
// certificate in a run of DER certificates, as the "certs" folder is read.
void read_root_certificate(const str& der, str& issuer, str& common_name);

// A name for log lines: control bytes become '?'.
str printable_name(const str& name);

// Checks a chain from its top certificate down, one certificate per call:
// the signature with the signer's key (first the trusted store entry named
// by the top certificate's issuer), then the issuer/subject link, the
// signer's right to sign certificates (basic constraints, key usage, path
// length), the validity dates and, for the end-entity certificate, its key
// usage for the role. Each refusal is logged (TLS, level 4).
class certificate;
class chain_verifier {
public:
    explicit chain_verifier(const str& role) : type(role) {}
    // The chain must lead to this certificate alone; the store is not asked.
    chain_verifier(const str& role, const certificate* only_anchor) : type(role), pinned(only_anchor) {}
    bool check(const certificate_fields& fields, const std::list<str>& names, bool end_entity);

private:
    bool take_anchor(const certificate_fields& fields);
    bool signature_valid(const certificate_fields& fields);
    bool may_sign(const certificate_fields& fields) const;

    str type;
    const certificate* pinned = nullptr;
    bool started = false;
    str anchor_body;
    // The key and constraints of the certificate that signs the next one.
    str signer_modulo;
    str signer_exponent;
    str signer_ec_point;
    str signer_subject;
    str signer_body;
    str signer_name;
    bool anchor_may_sign = false;
    // Non-self-issued intermediates still allowed below; -1 no limit.
    int remaining_path = -1;
};
