// Writing X.509 certificates: the Name, key and extension elements and the
// signed DER certificate. The store makes its self-signed default certificate
// here; tests build certificates with dates and constraints of their choice.
#pragma once
#include <cstdint>

#include "core/string/str.h"

class rsa_keypair;
enum class rsa_hash;

// What goes into tbsCertificate.
struct certificate_draft {
    int version = 3;      // 1 or 3; only version 3 carries extensions
    str serial;           // unsigned big-endian; 16 random bytes when empty
    str issuer;           // Name element
    str subject;          // Name element
    int64_t not_before = 0;  // seconds since 1970
    int64_t not_after = 0;
    str modulus;          // the subject's RSA public key, big-endian
    str exponent;
    str extensions;       // Extension elements one after another; none when empty
};

// A Name element of one attribute per entry, in order: pairs of an OID (its
// content bytes) and a value, all values as UTF8String.
str x509_name(const str& oid1, const str& value1);
str x509_name(const str& oid1, const str& value1, const str& oid2, const str& value2);
// One RelativeDistinguishedName (a SET) for building other Names.
str x509_name_attribute(const str& oid, unsigned char string_tag, const str& value);
str x509_common_name_oid();
str x509_organization_oid();

str x509_public_key_info(const str& modulus, const str& exponent);
str x509_extension(const str& oid, bool critical, const str& value);
// path_length -1 leaves the limit out.
str x509_basic_constraints(bool critical, bool ca, int path_length);
// Bits numbered as in RFC 5280 (bit 0 digitalSignature, 2 keyEncipherment,
// 5 keyCertSign).
str x509_key_usage(bool critical, int bits);
str x509_ext_key_usage(bool server_auth, bool client_auth);
// general_names: GeneralName elements one after another, as made by
// x509_dns_name and x509_ip_address.
str x509_subject_alt_name(bool critical, const str& general_names);
str x509_dns_name(const str& name);
str x509_ip_address(const str& raw_address);
// The key identifier extensions: SHA-1 of the RSAPublicKey element.
str x509_subject_key_identifier(const str& modulus, const str& exponent);
str x509_authority_key_identifier(const str& modulus, const str& exponent);

// The signed DER certificate; empty when the key cannot sign.
str x509_sign_certificate(const certificate_draft& draft, rsa_keypair& signer, rsa_hash hash);

// A version 3 certificate for the host name, signed with its own key:
// commonName and DNS subjectAltName the host name (and "localhost"), no CA,
// for TLS servers and clients, valid from a day before now for the given
// number of days.
str make_self_signed_certificate(rsa_keypair& key, const str& host_name, int64_t now, int days);
