// The client side of connectionless NTLM (MS-NLMP) as the Lync client uses
// it: NtlmType2Msg decodes the server's CHALLENGE message and builds the
// AUTHENTICATE message that answers it, with the NTLMv2 response and the
// session keys. One object serves one answer; it holds no lock and runs
// wherever its caller does (the SIP thread under srv_run_mutex).
#pragma once
#include <cstdint>

#include "core/string/str.h"

// The 8-byte descriptor of a variable item of an NTLM message, and the
// little-endian helpers the messages are read and written with.
struct NtlmSecurityBuffer {
    uint16_t Length = 0;
    uint16_t MaxLength = 0;
    uint32_t Offset = 0;

    // A byte beyond the end of bytes reads as zero.
    static uint16_t ToUint16(const str& bytes, int index);
    static uint32_t ToUint32(const str& bytes, int index);
    static str FromUint16(uint16_t value);
    static str FromUint32(uint32_t value);
    void Parse(const str& bytes, int index);
    str Serialize() const;
};

enum NtlmFlag : uint32_t {
    NEGOTIATE_UNICODE = 0x00000001,
    NEGOTIATE_OEM = 0x00000002,
    REQUEST_TARGET = 0x00000004,
    NEGOTIATE_SIGN = 0x00000010,
    NEGOTIATE_SEAL = 0x00000020,
    NEGOTIATE_DATAGRAM_STYLE = 0x00000040,
    NEGOTIATE_LAN_MANAGER_KEY = 0x00000080,
    NEGOTIATE_NETWARE = 0x00000100,
    NEGOTIATE_NTLM = 0x00000200,
    NEGOTIATE_ANONYMOUS = 0x00000800,
    NEGOTIATE_DOMAIN_SUPPLIED = 0x00001000,
    NEGOTIATE_WORKSTATION_SUPPLIED = 0x00002000,
    NEGOTIATE_LOCAL_CALL = 0x00004000,
    NEGOTIATE_ALWAYS_SIGN = 0x00008000,
    TARGET_TYPE_DOMAIN = 0x00010000,
    TARGET_TYPE_SERVER = 0x00020000,
    TARGET_TYPE_SHARE = 0x00040000,
    NEGOTIATE_NTLM2_KEY = 0x00080000,
    REQUEST_INIT_RESPONSE = 0x00100000,
    REQUEST_ACCEPT_RESPONSE = 0x00200000,
    REQUEST_NON_NT_SESSION_KEY = 0x00400000,
    NEGOTIATE_TARGET_INFO = 0x00800000,
    NEGOTIATE_128 = 0x20000000,
    NEGOTIATE_KEY_EXCHANGE = 0x40000000,
    NEGOTIATE_56 = 0x80000000,
};

// Where the client challenge (8 bytes) and the random session key (16 bytes)
// come from: random_string over the kernel generator. Tests point it at
// fixed values to check the answer against published vectors.
extern str (*ntlm_random_source)(int n);

// The NT password hash (NTOWFv1): MD4 of the password in UTF-16LE.
str ntlm_nt_hash(const str& password);
// The text in UTF-16LE: UTF-8 sequences become their code units (a
// surrogate pair beyond the basic plane), any byte that starts no valid
// sequence becomes the code unit of that byte.
str utf16le_from_utf8(const str& text);

class NtlmType2Msg {
public:
    // Decodes a Base64 CHALLENGE message. utc_seconds (since 1970, negative
    // before it) stands in for the server's timestamp when the challenge
    // carries none. A message shorter than its fixed part, or with a length
    // that reaches past its end, is not ok and gets no answer.
    NtlmType2Msg(const str& base64, int64_t utc_seconds);

    bool IsOk() const { return ok; }
    bool FlagIsSet(uint32_t mask) const { return (flags & mask) == mask; }
    // The flags of the answer, chosen from those the server offered.
    uint32_t NegotiateFlags() const;
    // The AUTHENTICATE message as Base64 text. user is "name" or
    // "domain\name"; the object then holds the negotiated flags and keys.
    // Empty when an item would not fit its 16-bit length.
    str BuildType3Msg(const str& user, const str& password);
    // The session key both ends sign with: the random key when key exchange
    // was negotiated, else the session base key.
    str GetSessionKey() const;
    bool IsExtendedSecurity() const { return FlagIsSet(NEGOTIATE_128 | NEGOTIATE_NTLM2_KEY); }

    // The pieces of the answer, public for their known-answer tests.
    // The UTF-16LE form when the text is not empty and either force is set
    // or the flags negotiate Unicode; else the text unchanged.
    str ToUnicode(const str& text, bool force) const;
    // NTOWFv2: HMAC-MD5 under the NT hash over the upper-cased user name and
    // the domain as given.
    str NtlmV2Hash(const str& password, const str& user, const str& domain) const;
    // The server's timestamp when it sent one, else the caller's time as a
    // Windows file time.
    str NtlmV2Timestamp() const;
    // The client blob; makes and stores the client challenge.
    str NtlmV2Blob();
    // NTProofStr followed by the blob; stores the session base key.
    str NtlmV2Response(const str& v2_hash);
    // The random session key under RC4 with the session base key; empty
    // without key exchange.
    str EncryptedSessionKey() const;

    const str& ServerChallenge() const { return server_challenge; }
    const str& ClientChallenge() const { return client_challenge; }
    const str& SessionBaseKey() const { return session_base_key; }
    const str& TargetName() const { return target_name; }
    const str& TargetInformation() const { return target_information; }
    const str& NetbiosDomainName() const { return netbios_domain; }
    const str& NetbiosComputerName() const { return netbios_computer; }
    const str& DnsDomainName() const { return dns_domain; }
    const str& DnsComputerName() const { return dns_computer; }

private:
    // Appends the item's descriptor to header and advances the payload offset.
    void SetSecurityBuffer(str& header, const str& item);
    // The length bytes at offset (UTF-16LE turned to UTF-8 when width is
    // 2); false when they reach past the end of the message.
    static bool ReadText(const str& message, uint32_t offset, uint32_t length, int width, str& text);
    // The block and its pairs; false when the block or a pair reaches past
    // its end, or the timestamp is not 8 bytes.
    bool ReadTargetInformation(const str& message, uint32_t offset, uint32_t length, int width);

    bool ok = false;
    int64_t time = 0;
    uint32_t flags = 0;
    str server_challenge;
    str client_challenge;
    int32_t offset = 0;
    str session_base_key;
    str random_session_key;
    str target_name;
    str target_information;
    str netbios_domain;
    str netbios_computer;
    str dns_domain;
    str dns_computer;
    str timestamp;
};
