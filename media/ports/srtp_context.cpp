#include "media/ports/srtp_context.h"

#include <cstring>

#include "core/text/string_constants.h"
#include "crypto/constant_time.h"
#include "crypto/hmac.h"

namespace {

constexpr int rtp_fixed_header = 12;
constexpr int rtcp_clear_bytes = 8;
constexpr int auth_key_bytes = 20;
constexpr uint32_t encrypted_flag = 0x80000000u;
constexpr uint32_t max_srtcp_index = 0x7FFFFFFFu;

uint32_t be32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

str be32_bytes(uint32_t value)
{
    return str(static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
               static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value));
}

// Fixed header, CSRC list and header extension; -1 when they do not fit
// into length bytes.
int rtp_header_length(const unsigned char* p, int length)
{
    if (length < rtp_fixed_header || (p[0] & 0xC0) != 0x80) return -1;
    int header = rtp_fixed_header + 4 * (p[0] & 0x0F);
    if (p[0] & 0x10) {
        if (header + 4 > length) return -1;
        header += 4 + 4 * ((int(p[header + 2]) << 8) | p[header + 3]);
    }
    return header <= length ? header : -1;
}

bool valid_tag_length(int length)
{
    return length == 4 || length == 10;
}

void install(srtp_session_keys& keys, const str& master_key, const str& master_salt, int first_label)
{
    // Labels in RFC 3711 order: encryption key, authentication key, salt.
    const str key = srtp_derive(master_key, master_salt, first_label, aes_cm::key_size);
    keys.auth_key = srtp_derive(master_key, master_salt, first_label + 1, auth_key_bytes);
    const str salt = srtp_derive(master_key, master_salt, first_label + 2, 14);
    std::memcpy(keys.salt, salt.get_bytes(), sizeof keys.salt);
    keys.cipher.init(key, salt);
}

// The counter block of a packet: the session salt with SSRC and index
// XORed in (RFC 3711 4.1.1).
void set_iv(srtp_session_keys& keys, uint32_t ssrc, uint64_t index)
{
    unsigned char iv[aes_cm::block_size] = {};
    std::memcpy(iv, keys.salt, sizeof keys.salt);
    for (int i = 0; i < 4; i++) iv[4 + i] ^= static_cast<unsigned char>(ssrc >> (24 - 8 * i));
    for (int i = 0; i < 6; i++) iv[8 + i] ^= static_cast<unsigned char>(index >> (40 - 8 * i));
    keys.cipher.set_iv(iv);
}

}  // namespace

int srtp_suite_tag_length(const str& suite)
{
    if (suite == s_AES_CM_128_HMAC_SHA1_80) return 10;
    if (suite == s_AES_CM_128_HMAC_SHA1_32) return 4;
    return 0;
}

str srtp_derive(const str& master_key, const str& master_salt, int label, int length)
{
    unsigned char iv[aes_cm::block_size] = {};
    const int salt_length = master_salt.length() < 14 ? master_salt.length() : 14;
    if (salt_length > 0) std::memcpy(iv, master_salt.get_bytes(), size_t(salt_length));
    iv[7] ^= static_cast<unsigned char>(label);
    aes_cm cipher;
    if (!cipher.init(master_key, str())) return str();
    cipher.set_iv(iv);
    return cipher.crypt(str(static_cast<unsigned char>(0), length));
}

srtp_ctx::~srtp_ctx()
{
    clear();
}

bool srtp_ctx::set_key(const str& key_material)
{
    clear();
    if (key_material.length() < master_key_bytes + master_salt_bytes) return false;
    master = key_material.leftstr(master_key_bytes + master_salt_bytes);
    const str key = master.leftstr(master_key_bytes);
    const str salt = master.midstr(master_key_bytes, master_salt_bytes);
    install(rtp, key, salt, 0);
    install(rtcp, key, salt, 3);
    keyed = rtp.cipher.has_key() && rtcp.cipher.has_key();
    if (!keyed) clear();
    return keyed;
}

bool srtp_ctx::ensure_key(const str& key_material)
{
    if (keyed && master == key_material.leftstr(master_key_bytes + master_salt_bytes)) return true;
    return set_key(key_material);
}

void srtp_ctx::clear()
{
    keyed = false;
    master.clear();
    for (srtp_session_keys* keys : {&rtp, &rtcp}) {
        keys->cipher.clear();
        keys->auth_key.clear();
        wipe(keys->salt, sizeof keys->salt);
    }
    streams.clear();
    uses = 0;
}

bool srtp_ctx::window::fresh(uint64_t index) const
{
    if (!started || index > highest) return true;
    const uint64_t behind = highest - index;
    if (behind >= replay_window) return false;
    return ((seen >> behind) & 1) == 0;
}

void srtp_ctx::window::mark(uint64_t index)
{
    if (!started) {
        started = true;
        highest = index;
        seen = 1;
    } else if (index > highest) {
        const uint64_t ahead = index - highest;
        seen = ahead >= replay_window ? 1 : (seen << ahead) | 1;
        highest = index;
    } else {
        seen |= uint64_t(1) << (highest - index);
    }
}

srtp_ctx::stream& srtp_ctx::stream_of(uint32_t ssrc)
{
    uses++;
    for (stream& candidate : streams) {
        if (candidate.ssrc == ssrc) {
            candidate.last_use = uses;
            return candidate;
        }
    }
    if (int(streams.size()) < max_streams) {
        streams.push_back(stream());
        streams.back().ssrc = ssrc;
        streams.back().last_use = uses;
        return streams.back();
    }
    stream* oldest = &streams.front();
    for (stream& candidate : streams) {
        if (candidate.last_use < oldest->last_use) oldest = &candidate;
    }
    *oldest = stream();
    oldest->ssrc = ssrc;
    oldest->last_use = uses;
    return *oldest;
}

// RFC 3711 3.3.1 and appendix A: the roll-over counter of the highest index
// so far, or one less or one more when the sequence number lies across a
// wrap from it. Before index 0 there is nothing: such a packet counts as
// too old (returned as the largest index, which the caller refuses).
uint64_t srtp_ctx::estimate_index(const window& state, uint16_t sequence)
{
    if (!state.started) return sequence;
    const uint32_t highest_sequence = uint32_t(state.highest & 0xFFFF);
    int64_t roc = int64_t(state.highest >> 16);
    if (highest_sequence < 32768) {
        if (int64_t(sequence) - int64_t(highest_sequence) > 32768) roc--;
    } else if (int64_t(highest_sequence) - 32768 > int64_t(sequence)) {
        roc++;
    }
    if (roc < 0 || roc > int64_t(0xFFFFFFFF)) return UINT64_MAX;
    return (uint64_t(roc) << 16) | sequence;
}

str srtp_ctx::rtp_tag(const str& portion, uint32_t roc, int length) const
{
    return hmac_sha1(rtp.auth_key, portion + be32_bytes(roc)).leftstr(length);
}

srtp_ctx::result srtp_ctx::protect_rtp(str& packet)
{
    if (!keyed || !valid_tag_length(tag_len)) return no_key;
    const int length = packet.length();
    const unsigned char* bytes = packet.get_bytes();
    const int header = rtp_header_length(bytes, length);
    if (header < 0) return malformed;
    const uint32_t ssrc = be32(bytes + 8);
    const uint16_t sequence = uint16_t((bytes[2] << 8) | bytes[3]);
    stream& state = stream_of(ssrc);
    const uint64_t index = estimate_index(state.rtp, sequence);
    if (index == UINT64_MAX || !state.rtp.fresh(index)) return replayed;
    state.rtp.mark(index);

    set_iv(rtp, ssrc, index);
    unsigned char* writable = packet.get_writable_bytes();
    rtp.cipher.crypt(writable + header, writable + header, size_t(length - header));
    packet += rtp_tag(packet, uint32_t(index >> 16), tag_len);
    return ok;
}

srtp_ctx::result srtp_ctx::unprotect_rtp(str& packet, uint64_t* index_out)
{
    if (!keyed || !valid_tag_length(tag_len) || mki_len < 0) return no_key;
    const int portion_length = packet.length() - tag_len - mki_len;
    if (portion_length < rtp_fixed_header) return malformed;
    const unsigned char* bytes = packet.get_bytes();
    const int header = rtp_header_length(bytes, portion_length);
    if (header < 0) return malformed;
    const uint32_t ssrc = be32(bytes + 8);
    const uint16_t sequence = uint16_t((bytes[2] << 8) | bytes[3]);

    // No state is made for a source before one of its packets proved itself.
    window known;
    for (const stream& candidate : streams) {
        if (candidate.ssrc == ssrc) known = candidate.rtp;
    }
    const uint64_t index = estimate_index(known, sequence);
    if (index == UINT64_MAX || !known.fresh(index)) return replayed;

    str portion = packet.leftstr(portion_length);
    const str tag = rtp_tag(portion, uint32_t(index >> 16), tag_len);
    if (!equal_constant_time(tag, packet.rightstr(tag_len))) return bad_tag;
    stream_of(ssrc).rtp.mark(index);

    set_iv(rtp, ssrc, index);
    unsigned char* writable = portion.get_writable_bytes();
    rtp.cipher.crypt(writable + header, writable + header, size_t(portion_length - header));
    packet = portion;
    if (index_out != nullptr) *index_out = index;
    return ok;
}

srtp_ctx::result srtp_ctx::protect_rtcp(str& packet)
{
    if (!keyed) return no_key;
    const int length = packet.length();
    if (length < rtcp_clear_bytes) return malformed;
    const uint32_t ssrc = be32(packet.get_bytes() + 4);
    stream& state = stream_of(ssrc);
    // The index may not wrap under one key (RFC 3711 3.3.1).
    if (state.rtcp_send_index > max_srtcp_index) return replayed;
    const uint32_t index = state.rtcp_send_index++;

    set_iv(rtcp, ssrc, index);
    unsigned char* writable = packet.get_writable_bytes();
    rtcp.cipher.crypt(writable + rtcp_clear_bytes, writable + rtcp_clear_bytes, size_t(length - rtcp_clear_bytes));
    packet += be32_bytes(index | encrypted_flag);
    packet += hmac_sha1(rtcp.auth_key, packet).leftstr(srtcp_tag_bytes);
    return ok;
}

srtp_ctx::result srtp_ctx::unprotect_rtcp(str& packet)
{
    if (!keyed || mki_len < 0) return no_key;
    // SRTCP carries an 80-bit tag in both suites; some senders (ffmpeg) give
    // it the suite's short RTP tag in the 32-bit suite, which is taken too.
    result outcome = bad_tag;
    int portion_length = 0;
    uint32_t ssrc = 0;
    uint32_t flagged_index = 0;
    for (const int candidate_tag : {srtcp_tag_bytes, tag_len == 4 ? 4 : 0}) {
        if (candidate_tag == 0) break;
        portion_length = packet.length() - candidate_tag - mki_len;
        if (portion_length < rtcp_clear_bytes + 4) {
            outcome = malformed;
            continue;
        }
        const unsigned char* bytes = packet.get_bytes();
        ssrc = be32(bytes + 4);
        flagged_index = be32(bytes + portion_length - 4);
        window known;
        for (const stream& candidate : streams) {
            if (candidate.ssrc == ssrc) known = candidate.rtcp;
        }
        const str tag = hmac_sha1(rtcp.auth_key, packet.leftstr(portion_length)).leftstr(candidate_tag);
        if (!equal_constant_time(tag, packet.rightstr(candidate_tag))) {
            outcome = bad_tag;
            continue;
        }
        if (!known.fresh(flagged_index & max_srtcp_index)) return replayed;
        outcome = ok;
        break;
    }
    if (outcome != ok) return outcome;
    const uint32_t index = flagged_index & max_srtcp_index;
    str portion = packet.leftstr(portion_length);
    stream_of(ssrc).rtcp.mark(index);

    str compound = portion.leftstr(portion_length - 4);
    if (flagged_index & encrypted_flag) {
        set_iv(rtcp, ssrc, index);
        unsigned char* writable = compound.get_writable_bytes();
        rtcp.cipher.crypt(writable + rtcp_clear_bytes, writable + rtcp_clear_bytes,
                          size_t(compound.length() - rtcp_clear_bytes));
    }
    packet = compound;
    return ok;
}
