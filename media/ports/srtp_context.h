// SRTP and SRTCP protection of one direction of a port (RFC 3711) with the
// suites AES_CM_128_HMAC_SHA1_80 and AES_CM_128_HMAC_SHA1_32: session keys
// derived once per master key (key derivation rate 0), AES-128 counter mode,
// HMAC-SHA1 tags of 10 or 4 bytes for SRTP and 10 bytes for SRTCP.
//
// Each SSRC seen under a key gets its own stream state: the roll-over
// counter, the highest index and a 64-packet replay window for SRTP, and the
// same for SRTCP. The receiver estimates the index as RFC 3711 3.3.1 does
// and commits it only once the tag proved the packet. The sender refuses a
// packet index it has already used, because a keystream position must never
// carry two different payloads (relayed streams may go back in sequence).
//
// SRTP is sent without MKI. A peer whose key parameters name an MKI length
// places that many bytes before the tag of its SRTP and SRTCP packets; they
// are skipped, not compared: a wrong key fails the tag anyway.
#pragma once
#include <cstdint>
#include <vector>

#include "core/string/str.h"
#include "crypto/aes_cm.h"

// Authentication tag bytes of a suite's SRTP packets; 0 for any suite that
// is not accepted (unknown or without authentication).
int srtp_suite_tag_length(const str& suite);

// The session keys of SRTP or SRTCP under one master key.
struct srtp_session_keys {
    aes_cm cipher;
    str auth_key;
    // 14 bytes.
    unsigned char salt[14] = {};
};

// RFC 3711 4.3.1 with key derivation rate 0: the first length bytes of the
// keystream of the master key from the master salt with the label XORed
// into byte 7. Labels 0 to 2 are SRTP's, 3 to 5 SRTCP's.
str srtp_derive(const str& master_key, const str& master_salt, int label, int length);

class srtp_ctx {
public:
    enum result { ok, bad_tag, replayed, malformed, no_key };

    static constexpr int master_key_bytes = 16;
    static constexpr int master_salt_bytes = 14;
    static constexpr int srtcp_tag_bytes = 10;
    static constexpr int replay_window = 64;
    // SSRCs whose state a context keeps; the longest unused one makes room.
    static constexpr int max_streams = 16;

    srtp_ctx() = default;
    ~srtp_ctx();

    // Master key followed by master salt (30 bytes). Anything shorter is
    // refused and leaves the context without a key. Streams start afresh.
    bool set_key(const str& key_material);
    // Installs the key only when it is not the one in force, so the caller
    // may ask on every packet.
    bool ensure_key(const str& key_material);
    void clear();
    bool has_key() const { return keyed; }

    // SRTP tag bytes (4 or 10; anything else refuses every packet) and the
    // MKI bytes the peer's packets carry. Set by the owner of the suite.
    int tag_len = 0;
    int mki_len = 0;

    // packet: RTP header and payload in clear. On ok, the payload is
    // encrypted and the tag appended.
    result protect_rtp(str& packet);
    // packet: the datagram. On ok, MKI and tag are gone and the payload is
    // in clear; index is the packet's 48-bit index.
    result unprotect_rtp(str& packet, uint64_t* index = nullptr);
    // packet: compound RTCP in clear. On ok: encrypted after the first 8
    // bytes, then the E flag with the next SRTCP index and the tag.
    result protect_rtcp(str& packet);
    // On ok the packet is the compound RTCP in clear; a packet without the
    // E flag was not encrypted and is only authenticated.
    result unprotect_rtcp(str& packet);

private:
    struct window {
        bool started = false;
        uint64_t highest = 0;
        // Bit n: index highest - n has been seen.
        uint64_t seen = 0;
        bool fresh(uint64_t index) const;
        void mark(uint64_t index);
    };
    struct stream {
        uint32_t ssrc = 0;
        uint64_t last_use = 0;
        window rtp;
        window rtcp;
        uint32_t rtcp_send_index = 0;
    };

    stream& stream_of(uint32_t ssrc);
    static uint64_t estimate_index(const window& state, uint16_t sequence);
    str rtp_tag(const str& portion, uint32_t roc, int length) const;

    bool keyed = false;
    str master;
    srtp_session_keys rtp;
    srtp_session_keys rtcp;
    std::vector<stream> streams;
    uint64_t uses = 0;
};

// The SRTP state of a port: what it receives and what it sends.
struct srtp_session_ctx {
    srtp_ctx rx;
    srtp_ctx tx;
    void clear()
    {
        rx.clear();
        tx.clear();
    }
};
