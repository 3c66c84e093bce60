// WebSocket frames (RFC 6455 5.2) as this server writes and reads them:
// single-frame messages, no extensions. The writer never masks; the reader
// takes a frame's head apart without touching the payload, so the caller
// cuts whole frames out of its buffer by offset. Pure functions, any thread.
#pragma once
#include <cstdint>

#include "core/string/str.h"

namespace websocket_opcode {
constexpr int continuation = 0;
constexpr int text = 1;
constexpr int binary = 2;
constexpr int close = 8;
constexpr int ping = 9;
constexpr int pong = 10;
}  // namespace websocket_opcode

// No command or push of ours comes near a megabyte; a frame announcing more,
// or received bytes beyond that still waiting to become a frame, is a peer
// we stop reading from rather than buffer for.
constexpr int64_t max_websocket_frame_bytes = int64_t(1) << 20;

// One frame: FIN set, the opcode, the length in its shortest form (7, 16 or
// 64 bits), the payload unchanged.
str websocket_frame(int opcode, const str& payload);

// What the first bytes of a buffer say of the frame that starts there.
struct websocket_frame_head {
    enum status_t {
        // More bytes are needed before the frame can be handled.
        incomplete,
        complete,
        // Announces more than max_websocket_frame_bytes (the 64-bit length
        // read whole): the connection is to be closed.
        too_large,
        // A control frame (close, ping, pong or a reserved one) announcing
        // more than 125 bytes: closed as well, so that no one has us hold a
        // pong as long as the ping they sent.
        long_control,
    };
    status_t status = incomplete;
    int opcode = 0;
    bool masked = false;
    // The masking key's bytes, when masked.
    unsigned char key[4] = {0, 0, 0, 0};
    // Where the payload starts, its length, and the whole frame's length.
    int64_t payload_offset = 0;
    int64_t payload_length = 0;
    int64_t total = 0;
};
// Reads the head at bytes; complete only when all total bytes are there.
websocket_frame_head read_websocket_frame_head(const unsigned char* bytes, int64_t available);

// Payload byte i XOR key byte i mod 4; a key shorter than four bytes leaves
// the payload as it is.
str websocket_unmask(const str& key, const str& payload);
// The same with the key of a frame head.
str websocket_unmask(const unsigned char key[4], const unsigned char* payload, int64_t length);
