// SHA-1 (FIPS 180-4): the sha1_ctx record with its reset, update and finish
// functions, and the one-shot sha1_binary (20 bytes). Used for the WebSocket
// accept key, HMAC-SHA1 (STUN, SRTP, TLS records) and the TLS PRF.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/string/str.h"

struct sha1_ctx {
    uint64_t count;  // bytes hashed so far
    uint32_t state[5];
    unsigned char buffer[64];
};

void sha1_reset(sha1_ctx& ctx);
void sha1_update(sha1_ctx& ctx, const void* data, size_t length);
// Pads the message and writes the digest; the record is used up until the
// next sha1_reset.
void sha1_finish(sha1_ctx& ctx, unsigned char digest[20]);
// Compresses one 64-byte block into a state.
void sha1_transform(uint32_t state[5], const unsigned char* block);

str sha1_binary(const str& data);
