// Shared by the handshake files only: the reader that takes a handshake body
// apart field by field, the writers of length-prefixed fields, and the
// extension and signature codes both roles use.
#pragma once
#include <list>

#include "core/string/str.h"
#include "crypto/rsa.h"

// Reads fixed and length-prefixed fields off a handshake body. A field that
// runs past the end marks the reader bad and reads as empty; the caller
// refuses the message with decode_error once it sees ok() false.
class body_reader {
public:
    explicit body_reader(const str& body) : data(body) {}

    int u8() { return int(number(1)); }
    int u16() { return int(number(2)); }
    int u24() { return int(number(3)); }
    str bytes(int count)
    {
        if (!good || count < 0 || count > remaining()) {
            good = false;
            position = data.length();
            return str();
        }
        str out = data.midstr(position, count);
        position += count;
        return out;
    }
    str vector8() { return bytes(u8()); }
    str vector16() { return bytes(u16()); }
    str vector24() { return bytes(u24()); }

    int remaining() const { return data.length() - position; }
    bool ok() const { return good; }
    // Every byte read and nothing ran short: a whole, well-formed message.
    bool complete() const { return good && position == data.length(); }

private:
    unsigned number(int count)
    {
        if (!good || remaining() < count) {
            good = false;
            position = data.length();
            return 0;
        }
        const unsigned char* p = data.peek_bytes() + position;
        unsigned value = 0;
        for (int i = 0; i < count; i++) value = value << 8 | p[i];
        position += count;
        return value;
    }

    str data;
    int position = 0;
    bool good = true;
};

inline str hs_u8(int value)
{
    return str(static_cast<unsigned char>(value), 1);
}

inline str hs_u16(int value)
{
    return str(static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value));
}

inline str hs_u24(int value)
{
    return str(static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 8),
               static_cast<unsigned char>(value));
}

inline str hs_vector8(const str& content)
{
    return hs_u8(content.length()) + content;
}

inline str hs_vector16(const str& content)
{
    return hs_u16(content.length()) + content;
}

inline str hs_vector24(const str& content)
{
    return hs_u24(content.length()) + content;
}

// One extension: type, length, data.
inline str hs_extension(int type, const str& data)
{
    return hs_u16(type) + hs_vector16(data);
}

struct tls_extension {
    enum : int {
        server_name = 0,
        supported_groups = 10,
        ec_point_formats = 11,
        signature_algorithms = 13,
        use_srtp = 14,
        extended_master_secret = 23,
        session_ticket = 35,
        renegotiation_info = 0xFF01,
    };
};

// Handshake message types.
struct tls_handshake_type {
    enum : int {
        hello_request = 0,
        client_hello = 1,
        server_hello = 2,
        hello_verify_request = 3,
        certificate = 11,
        server_key_exchange = 12,
        certificate_request = 13,
        server_hello_done = 14,
        certificate_verify = 15,
        client_key_exchange = 16,
        finished = 20,
    };
};

// The SRTP protection profiles the media port can key.
constexpr int srtp_aes128_cm_hmac_sha1_80 = 0x0001;
constexpr int srtp_aes128_cm_hmac_sha1_32 = 0x0002;

// A cipher suite value that is a signal rather than a suite (RFC 5746).
constexpr int empty_renegotiation_info_scsv = 0x00FF;

// TLS 1.2 signature algorithm pairs (hash, signature) this endpoint signs and
// verifies with: RSA PKCS#1 v1.5 over SHA-256, SHA-384, SHA-512 and SHA-1;
// a peer's ECDSA P-256 certificate is also verified over SHA-256 and SHA-384.
constexpr int signature_rsa = 1;
constexpr int signature_ecdsa = 3;
// CertificateRequest certificate types (RFC 5246 7.4.4, RFC 8422 5.5).
constexpr int certificate_type_rsa_sign = 1;
constexpr int certificate_type_ecdsa_sign = 64;
constexpr int hash_sha1 = 2;
constexpr int hash_sha256 = 4;
constexpr int hash_sha384 = 5;
constexpr int hash_sha512 = 6;

// The DER certificates of a Certificate body, end-entity first; false when
// the lengths do not add up. Empty entries are passed over.
bool read_certificate_list(const str& body, std::list<str>& chain);

// The signature_algorithms list this endpoint offers, most preferred first.
str own_signature_algorithms();
// Whether the hash byte is one of those above.
bool known_signature_hash(int hash);
// The digest of data under a hash byte (empty for an unknown one).
str signature_digest(int hash, const str& data);
// The PKCS#1 DigestInfo kind of a known hash byte.
rsa_hash rsa_hash_of(int hash);
// The hash this side signs with for a peer that offered the pairs in
// peer_algorithms (RFC 5246 7.4.1.4.1: SHA-1 when the peer sent none); 0
// when it offered no RSA pair this side knows.
int choose_rsa_signature_hash(const str& peer_algorithms);

// The ServerKeyExchange parameters of an ECDHE exchange over a named group
// (RFC 8422 5.4): curve type named_curve, the group and the public value.
constexpr int ec_curve_type_named = 3;
inline str ecdh_server_params(int group, const str& public_key)
{
    return str(static_cast<unsigned char>(ec_curve_type_named), 1) + str(static_cast<unsigned char>(group >> 8),
                                                                         static_cast<unsigned char>(group)) +
           str(static_cast<unsigned char>(public_key.length()), 1) + public_key;
}
