// WebSocket frame heads and masking.
#include "web/server/websocket_frames.h"

#include <cstring>

str websocket_frame(int opcode, const str& payload)
{
    const uint64_t length = uint64_t(payload.length());
    unsigned char head[10];
    int size = 2;
    head[0] = static_cast<unsigned char>(0x80 | (opcode & 0x0F));
    if (length <= 125) {
        head[1] = static_cast<unsigned char>(length);
    } else if (length <= 0xFFFF) {
        head[1] = 126;
        head[2] = static_cast<unsigned char>(length >> 8);
        head[3] = static_cast<unsigned char>(length & 0xFF);
        size = 4;
    } else {
        head[1] = 127;
        for (int i = 0; i < 8; i++) head[2 + i] = static_cast<unsigned char>((length >> (56 - 8 * i)) & 0xFF);
        size = 10;
    }
    // One allocation: a push goes to many connections and a large one must
    // not be copied again on the way.
    str frame;
    frame.writable(size + payload.length());
    unsigned char* out = frame.get_writable_bytes();
    std::memcpy(out, head, size_t(size));
    if (!payload.empty()) std::memcpy(out + size, payload.peek_bytes(), size_t(payload.length()));
    return frame;
}

websocket_frame_head read_websocket_frame_head(const unsigned char* bytes, int64_t available)
{
    websocket_frame_head head;
    if (available < 2) return head;
    head.opcode = bytes[0] & 0x0F;
    head.masked = (bytes[1] & 0x80) != 0;
    const int code = bytes[1] & 0x7F;
    int64_t header = 2;
    uint64_t length = uint64_t(code);
    if (code == 126) {
        header = 4;
        if (available < header) return head;
        length = (uint64_t(bytes[2]) << 8) | bytes[3];
    } else if (code == 127) {
        header = 10;
        if (available < header) return head;
        // All eight bytes: a length whose upper half is not zero is no small
        // frame in disguise but one we will never hold.
        length = 0;
        for (int i = 0; i < 8; i++) length = (length << 8) | bytes[2 + i];
    }
    if (length > uint64_t(max_websocket_frame_bytes)) {
        head.status = websocket_frame_head::too_large;
        return head;
    }
    if (head.opcode >= websocket_opcode::close && length > 125) {
        head.status = websocket_frame_head::long_control;
        return head;
    }
    if (head.masked) {
        if (available < header + 4) return head;
        for (int i = 0; i < 4; i++) head.key[i] = bytes[header + i];
        header += 4;
    }
    head.payload_offset = header;
    head.payload_length = int64_t(length);
    head.total = header + int64_t(length);
    if (available >= head.total) head.status = websocket_frame_head::complete;
    return head;
}

str websocket_unmask(const unsigned char key[4], const unsigned char* payload, int64_t length)
{
    str plain;
    if (length <= 0) return plain;
    plain.writable(int(length));
    unsigned char* out = plain.get_writable_bytes();
    for (int64_t i = 0; i < length; i++) out[i] = payload[i] ^ key[i & 3];
    return plain;
}

str websocket_unmask(const str& key, const str& payload)
{
    if (key.length() < 4) return payload;
    return websocket_unmask(key.peek_bytes(), payload.peek_bytes(), payload.length());
}
