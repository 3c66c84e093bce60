// NtlmType2Msg: reading the CHALLENGE, the NTLMv2 response and session keys,
// and writing the AUTHENTICATE message. Every answer carries the NTLMv2
// response and an empty LM response: the LM and NTLMv1 responses fall to an
// offline attack on a captured exchange.
#include "sip/registration/ntlm_message.h"

#include <initializer_list>

#include "core/text/encoding.h"
#include "core/text/random.h"
#include "crypto/hmac.h"
#include "crypto/md4.h"
#include "crypto/rc4.h"

str (*ntlm_random_source)(int n) = random_string;

namespace {

const char signature_text[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
// Seconds from 1601-01-01, the Windows file time epoch, to 1970-01-01.
constexpr int64_t file_time_epoch_offset = 11644473600;
// Signature, message type, target name descriptor, flags, server challenge.
constexpr int fixed_challenge_bytes = 32;
constexpr int max_item_bytes = 0xFFFF;

unsigned char byte_at(const str& bytes, int64_t index)
{
    if (index < 0 || index >= bytes.length()) return 0;
    return static_cast<unsigned char>(bytes[int(index)]);
}

void append_unit(str& out, uint32_t unit)
{
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

// The length of the UTF-8 sequence at i and its code point; 0 when none
// starts there (bad lead byte, short or overlong sequence, surrogate).
int utf8_sequence(const unsigned char* p, int left, uint32_t& code)
{
    const unsigned char lead = p[0];
    int length = 0;
    uint32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (int k = 1; k < length; k++) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (p[k] & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

void append_utf8(str& out, uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// UTF-16LE text of the server back to UTF-8, so that a name read from the
// challenge and written into the answer keeps its characters. An unpaired
// surrogate stands for itself as U+FFFD.
str utf8_from_utf16le(const str& units)
{
    str out;
    const int count = units.length() / 2;
    for (int i = 0; i < count; i++) {
        uint32_t code = byte_at(units, 2 * i) | (uint32_t(byte_at(units, 2 * i + 1)) << 8);
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < count) {
            const uint32_t low = byte_at(units, 2 * i + 2) | (uint32_t(byte_at(units, 2 * i + 3)) << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i++;
            }
        }
        if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
        append_utf8(out, code);
    }
    return out;
}

}  // namespace

str utf16le_from_utf8(const str& text)
{
    str out;
    const unsigned char* p = text.peek_bytes();
    const int length = text.length();
    for (int i = 0; i < length;) {
        uint32_t code = 0;
        const int used = utf8_sequence(p + i, length - i, code);
        if (used == 0) {
            append_unit(out, p[i]);
            i++;
            continue;
        }
        if (code >= 0x10000) {
            append_unit(out, 0xD800 + ((code - 0x10000) >> 10));
            append_unit(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            append_unit(out, code);
        }
        i += used;
    }
    return out;
}

str ntlm_nt_hash(const str& password)
{
    return md4_binary(utf16le_from_utf8(password));
}

uint16_t NtlmSecurityBuffer::ToUint16(const str& bytes, int index)
{
    return uint16_t(byte_at(bytes, index) | (byte_at(bytes, int64_t(index) + 1) << 8));
}

uint32_t NtlmSecurityBuffer::ToUint32(const str& bytes, int index)
{
    return uint32_t(ToUint16(bytes, index)) | (uint32_t(ToUint16(bytes, index + 2)) << 16);
}

str NtlmSecurityBuffer::FromUint16(uint16_t value)
{
    return str(static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8));
}

str NtlmSecurityBuffer::FromUint32(uint32_t value)
{
    return str(static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
               static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24));
}

void NtlmSecurityBuffer::Parse(const str& bytes, int index)
{
    Length = ToUint16(bytes, index);
    MaxLength = ToUint16(bytes, index + 2);
    Offset = ToUint32(bytes, index + 4);
}

str NtlmSecurityBuffer::Serialize() const
{
    return FromUint16(Length) + FromUint16(MaxLength) + FromUint32(Offset);
}

bool NtlmType2Msg::ReadText(const str& message, uint32_t start, uint32_t length, int width, str& text)
{
    if (int64_t(start) + length > message.length()) return false;
    const str raw = message.midstr(int(start), int(length));
    text = width == 2 ? utf8_from_utf16le(raw) : raw;
    return true;
}

bool NtlmType2Msg::ReadTargetInformation(const str& message, uint32_t start, uint32_t length, int width)
{
    if (length == 0) return true;
    if (int64_t(start) + length > message.length()) return false;
    target_information = message.midstr(int(start), int(length));
    // Each pair is read from the block alone: its value is signed back to
    // the server inside the NTLMv2 response, so a pair that claims more
    // bytes than the block holds makes the whole challenge unusable.
    const int64_t end = int64_t(length);
    for (int64_t p = 0; p + 4 <= end;) {
        const int id = byte_at(target_information, p) | (byte_at(target_information, p + 1) << 8);
        const uint32_t item_length = uint32_t(byte_at(target_information, p + 2)) |
                                     (uint32_t(byte_at(target_information, p + 3)) << 8);
        if (id == 0) return true;  // MsvAvEOL
        if (p + 4 + int64_t(item_length) > end) return false;
        const uint32_t value_start = uint32_t(p + 4);
        bool read = true;
        switch (id) {
            case 1: read = ReadText(target_information, value_start, item_length, width, netbios_computer); break;
            case 2: read = ReadText(target_information, value_start, item_length, width, netbios_domain); break;
            case 3: read = ReadText(target_information, value_start, item_length, width, dns_computer); break;
            case 4: read = ReadText(target_information, value_start, item_length, width, dns_domain); break;
            case 7:
                // A FILETIME: it goes into the blob in place of ours, where
                // any other length would shift every field after it.
                if (item_length != 8) return false;
                read = ReadText(target_information, value_start, item_length, 1, timestamp);
                break;
            default: break;
        }
        if (!read) return false;
        p += 4 + int64_t(item_length);
    }
    // A list cut short without its end marker: what it holds is whole.
    return true;
}

NtlmType2Msg::NtlmType2Msg(const str& base64, int64_t utc_seconds) : time(utc_seconds)
{
    const str message = base64_decode(base64);
    // Signature, type, target name descriptor, flags and server challenge
    // are the fixed part every CHALLENGE has.
    if (message.length() < fixed_challenge_bytes || message.leftstr(8) != str(signature_text, 8) ||
        NtlmSecurityBuffer::ToUint32(message, 8) != 2)
        return;
    NtlmSecurityBuffer name;
    name.Parse(message, 12);
    offset = int32_t(name.Offset);
    flags = NtlmSecurityBuffer::ToUint32(message, 20);
    server_challenge = message.midstr(24, 8);
    // The 8-byte context field lies before the target information only when
    // the payload starts after it.
    const int info_at = uint32_t(offset) > 32 ? 40 : 32;
    const int width = FlagIsSet(NEGOTIATE_UNICODE) ? 2 : 1;
    // A length that reaches past the message is refused, not filled in: the
    // answer would carry bytes the server never sent, and its 16-bit
    // lengths could not hold them.
    if (FlagIsSet(NEGOTIATE_TARGET_INFO)) {
        if (message.length() < info_at + 8) return;
        NtlmSecurityBuffer info;
        info.Parse(message, info_at);
        if (!ReadTargetInformation(message, info.Offset, info.Length, width)) return;
    }
    if (name.Length > 0 && !ReadText(message, name.Offset, name.Length, width, target_name)) return;
    ok = true;
}

uint32_t NtlmType2Msg::NegotiateFlags() const
{
    uint32_t chosen = REQUEST_TARGET | NEGOTIATE_DATAGRAM_STYLE;
    if (FlagIsSet(NEGOTIATE_UNICODE)) {
        chosen |= NEGOTIATE_UNICODE;
    } else if (FlagIsSet(NEGOTIATE_OEM)) {
        chosen |= NEGOTIATE_OEM;
    }
    const uint32_t taken[] = {NEGOTIATE_SIGN,       NEGOTIATE_ALWAYS_SIGN,  REQUEST_INIT_RESPONSE,
                              NEGOTIATE_TARGET_INFO, NEGOTIATE_KEY_EXCHANGE, NEGOTIATE_NTLM2_KEY,
                              NEGOTIATE_128};
    for (uint32_t flag : taken) {
        if (FlagIsSet(flag)) chosen |= flag;
    }
    return chosen;
}

str NtlmType2Msg::ToUnicode(const str& text, bool force) const
{
    if (text.empty() || !(force || FlagIsSet(NEGOTIATE_UNICODE))) return text;
    return utf16le_from_utf8(text);
}

str NtlmType2Msg::NtlmV2Hash(const str& password, const str& user, const str& domain) const
{
    return hmac_md5(ntlm_nt_hash(password), ToUnicode(user.to_upper() + domain, true));
}

str NtlmType2Msg::NtlmV2Timestamp() const
{
    if (!timestamp.empty()) return timestamp;
    const uint64_t ticks = uint64_t(time + file_time_epoch_offset) * 10000000u;
    return NtlmSecurityBuffer::FromUint32(uint32_t(ticks)) + NtlmSecurityBuffer::FromUint32(uint32_t(ticks >> 32));
}

str NtlmType2Msg::NtlmV2Blob()
{
    client_challenge = ntlm_random_source(8);
    const str zero4(char(0), 4);
    return str(static_cast<unsigned char>(1), static_cast<unsigned char>(1), static_cast<unsigned char>(0),
               static_cast<unsigned char>(0)) +
           zero4 + NtlmV2Timestamp() + client_challenge + zero4 + target_information + zero4;
}

str NtlmType2Msg::NtlmV2Response(const str& v2_hash)
{
    const str blob = NtlmV2Blob();
    const str proof = hmac_md5(v2_hash, server_challenge + blob);
    session_base_key = hmac_md5(v2_hash, proof);
    return proof + blob;
}

str NtlmType2Msg::EncryptedSessionKey() const
{
    if (!FlagIsSet(NEGOTIATE_KEY_EXCHANGE)) return str();
    cipher_rc4 cipher;
    cipher.set_key(session_base_key);
    return cipher.crypt(random_session_key);
}

str NtlmType2Msg::GetSessionKey() const
{
    return FlagIsSet(NEGOTIATE_KEY_EXCHANGE) ? random_session_key : session_base_key;
}

void NtlmType2Msg::SetSecurityBuffer(str& header, const str& item)
{
    NtlmSecurityBuffer buffer;
    buffer.Length = uint16_t(item.length());
    buffer.MaxLength = buffer.Length;
    buffer.Offset = uint32_t(offset);
    header += buffer.Serialize();
    offset += item.length();
}

str NtlmType2Msg::BuildType3Msg(const str& user, const str& password)
{
    if (FlagIsSet(NEGOTIATE_KEY_EXCHANGE)) random_session_key = ntlm_random_source(16);
    str user_name = user;
    const int backslash = user.find(str_view("\\"));
    if (backslash > 0) {
        target_name = user.leftstr(backslash);
        user_name = user.field(1, '\\');
    } else if (target_name.empty()) {
        target_name = netbios_domain;
    }
    flags = NegotiateFlags();
    offset = 64;

    const str domain_item = ToUnicode(target_name, false);
    const str user_item = ToUnicode(user_name, false);
    const str workstation_item;
    const str lm_response;
    const str nt_response = NtlmV2Response(NtlmV2Hash(password, user_name, target_name));
    const str key_item = EncryptedSessionKey();
    // Every item's length is a 16-bit field: an item that does not fit
    // (a long user name, a target information block near 64 KB that the NT
    // response repeats) gets no answer rather than a wrapped length.
    for (const str* item : {&domain_item, &user_item, &nt_response, &key_item})
        if (item->length() > max_item_bytes) return str();

    // The header lists the buffers in another order than the payload holds them.
    str domain_buffer, user_buffer, workstation_buffer, lm_buffer, nt_buffer, key_buffer;
    SetSecurityBuffer(domain_buffer, domain_item);
    SetSecurityBuffer(user_buffer, user_item);
    SetSecurityBuffer(workstation_buffer, workstation_item);
    SetSecurityBuffer(lm_buffer, lm_response);
    SetSecurityBuffer(nt_buffer, nt_response);
    SetSecurityBuffer(key_buffer, key_item);

    str message(signature_text, 8);
    message += NtlmSecurityBuffer::FromUint32(3);
    message += lm_buffer + nt_buffer + domain_buffer + user_buffer + workstation_buffer + key_buffer;
    message += NtlmSecurityBuffer::FromUint32(flags);
    message += domain_item + user_item + workstation_item + lm_response + nt_response + key_item;
    return base64_encode(message, 2147483647);
}
