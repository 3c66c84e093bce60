// Both ends of an NTLM exchange for the tests: a CHALLENGE message built as
// a server would send it, the fields of a received AUTHENTICATE message, and
// the server's check of a client signature from the keys it derives itself.
#pragma once
#include <string>

#include "core/string/str.h"
#include "core/text/encoding.h"
#include "crypto/crc32.h"
#include "crypto/hmac.h"
#include "crypto/md5.h"
#include "crypto/rc4.h"
#include "sip/registration/ntlm_message.h"
#include "sip/registration/ntlm_signature.h"
#include "tests/support/str_test_util.h"

inline str le16(unsigned value)
{
    return NtlmSecurityBuffer::FromUint16(uint16_t(value));
}
inline str le32(uint32_t value)
{
    return NtlmSecurityBuffer::FromUint32(value);
}
inline str unhex_text(const char* text)
{
    return hex_decode(str(text));
}
inline std::string hex_of(const str& value)
{
    return text_of(hex_encode(value, false));
}
// ASCII widened to UTF-16LE, written out here rather than by the code under test.
inline str wide(const std::string& ascii)
{
    str out;
    for (char c : ascii) {
        out += c;
        out += char(0);
    }
    return out;
}
inline str av_pair(int id, const str& value)
{
    return le16(unsigned(id)) + le16(unsigned(value.length())) + value;
}
// NetBIOS domain "Domain" and server "Server", the target information of the
// MS-NLMP examples.
inline str example_target_info()
{
    return av_pair(2, wide("Domain")) + av_pair(1, wide("Server")) + le32(0);
}

struct challenge_spec {
    uint32_t flags = 0xe28a8233;  // the flags of the MS-NLMP NTLMv2 example
    str target_name = wide("Server");
    str target_info = example_target_info();
    // 8 context bytes before the target information buffer. Without them
    // the (empty) target name points at 32, which tells the reader so.
    bool context = true;
    str server_challenge = unhex_text("0123456789abcdef");
};

inline str challenge_message(const challenge_spec& spec)
{
    const uint32_t payload = spec.context ? 48 : 40;
    str m("NTLMSSP");
    m += char(0);
    m += le32(2);
    m += le16(unsigned(spec.target_name.length())) + le16(unsigned(spec.target_name.length())) +
         le32(spec.context ? payload : 32);
    m += le32(spec.flags);
    m += spec.server_challenge;
    if (spec.context) m += str(char(0), 8);
    m += le16(unsigned(spec.target_info.length())) + le16(unsigned(spec.target_info.length())) +
         le32(payload + uint32_t(spec.target_name.length()));
    return m + spec.target_name + spec.target_info;
}

inline str challenge_base64(const challenge_spec& spec)
{
    return base64_encode(challenge_message(spec), 2147483647);
}

// A received AUTHENTICATE message, its items cut out by their buffers.
struct authenticate_fields {
    bool ok = false;
    uint32_t flags = 0;
    str lm, nt, domain, user, workstation, session_key;
    // Every buffer's offset is where the payload before it ends.
    bool packed = false;
};

inline authenticate_fields read_authenticate(const str& base64)
{
    const str m = base64_decode(base64);
    authenticate_fields f;
    str magic("NTLMSSP");
    magic += char(0);
    if (m.length() < 64 || m.leftstr(8) != magic || NtlmSecurityBuffer::ToUint32(m, 8) != 3) return f;
    auto item = [&](int at, uint32_t& expected_offset) {
        NtlmSecurityBuffer b;
        b.Parse(m, at);
        f.packed = f.packed && b.Length == b.MaxLength && b.Offset == expected_offset;
        expected_offset += b.Length;
        return m.midstr(int(b.Offset), b.Length);
    };
    f.packed = true;
    uint32_t at = 64;
    // Payload order: domain, user, workstation, LM, NT, session key.
    f.domain = item(28, at);
    f.user = item(36, at);
    f.workstation = item(44, at);
    f.lm = item(12, at);
    f.nt = item(20, at);
    f.session_key = item(52, at);
    f.packed = f.packed && int(at) == m.length();
    f.flags = NtlmSecurityBuffer::ToUint32(m, 60);
    f.ok = true;
    return f;
}

// What the server derives from an AUTHENTICATE message: the session base key
// from NTProofStr, then the exported session key (decrypting the exchanged
// key when there is one). nt is the NT response, v2_hash the NTOWFv2.
inline str server_session_key(const str& v2_hash, const authenticate_fields& f)
{
    const str base = hmac_md5(v2_hash, f.nt.leftstr(16));
    if (f.session_key.empty()) return base;
    cipher_rc4 rc4;
    rc4.set_key(base);
    return rc4.crypt(f.session_key);
}

// The server's check of a signature in hex over message.
inline bool server_verifies(const str& signature_hex, const str& message, const str& session_key, bool extended)
{
    const str signature = hex_decode(signature_hex);
    if (signature.length() != 16 || NtlmSecurityBuffer::ToUint32(signature, 0) != 1) return false;
    const str sequence = le32(100);
    if (extended) {
        const str signing = md5_binary(session_key + value_of(std::string(
            "session key to client-to-server signing key magic constant", 59)));
        const str sealing = md5_binary(session_key + value_of(std::string(
            "session key to client-to-server sealing key magic constant", 59)));
        cipher_rc4 rc4;
        rc4.set_key(md5_binary(sealing + sequence));
        const str mac = rc4.crypt(signature.midstr(4, 8));
        return mac == hmac_md5(signing, sequence + message).leftstr(8) && signature.midstr(12, 4) == sequence;
    }
    cipher_rc4 rc4;
    rc4.set_key(session_key);
    const str plain = rc4.crypt(str(char(0), 4) + signature.midstr(8, 8));
    return plain.midstr(4, 4) == le32(crc32(message)) && plain.midstr(8, 4) == sequence;
}
