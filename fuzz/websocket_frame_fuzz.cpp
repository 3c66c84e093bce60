// Fuzz target for the WebSocket reader of the web ports: any bytes, split
// at a point the first byte chooses, arrive as two reads of an upgraded
// connection on loopback that has no session, as a stranger's would. The
// frames the server writes back are whole, unmasked and in their shortest
// length form; every ping the input carries (as RFC 6455 reads it, worked
// out here on its own) is answered by a pong with its payload, in order; a
// close is answered with its status code. The head reader also reads back
// every frame the writer makes.
#include <cstddef>
#include <cstdint>

#include <string>
#include <vector>

#include "db/schema.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/run_folder.h"
#include "fuzz/loopback_connection.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "web/server/websocket/websocket_input.h"
#include "web/server/websocket_frames.h"

namespace {

struct frame {
    int opcode = 0;
    std::string payload;
};

void set_up() REQUIRES(ctrl_run_mutex)
{
    static bool done = false;
    if (done) return;
    done = true;
    enter_run_folder("vantrel_websocket_fuzz");
    init_registry();
    init_tables();
}

// The pings and the close a reader must answer, read from the client's
// bytes: masked frames one after another, up to the first frame that ends
// the connection (unmasked, too long, a control frame over 125 bytes, a
// close) or the first one not all there.
struct expected_answers {
    std::vector<std::string> pongs;
    bool closes = false;
    std::string close_status;
};

expected_answers answers_to(const std::string& in)
{
    expected_answers expected;
    size_t at = 0;
    while (in.size() - at >= 2) {
        const int opcode = uint8_t(in[at]) & 0x0F;
        const bool masked = (uint8_t(in[at + 1]) & 0x80) != 0;
        uint64_t length = uint8_t(in[at + 1]) & 0x7F;
        size_t head = 2;
        if (length == 126 || length == 127) {
            const size_t bytes = length == 126 ? 2 : 8;
            if (in.size() - at < 2 + bytes) break;
            length = 0;
            for (size_t i = 0; i < bytes; i++) length = (length << 8) | uint8_t(in[at + 2 + i]);
            head += bytes;
        }
        if (length > (uint64_t(1) << 20)) break;
        if (opcode >= 8 && length > 125) break;
        if (masked) head += 4;
        if (in.size() - at < head || in.size() - at - head < length) break;
        // Only a frame that is all there is looked at for its mask: 1002.
        if (!masked) {
            expected.closes = true;
            expected.close_status = std::string("\x03\xEA", 2);
            break;
        }
        std::string payload = in.substr(at + head, size_t(length));
        for (size_t i = 0; i < payload.size(); i++) payload[i] = char(payload[i] ^ in[at + head - 4 + (i & 3)]);
        if (opcode == 9) expected.pongs.push_back(payload);
        if (opcode == 8) {
            expected.closes = true;
            expected.close_status = payload.size() >= 2 ? payload.substr(0, 2) : std::string();
            break;
        }
        at += head + size_t(length);
    }
    return expected;
}

// The server's frames: FIN set, no mask, the shortest length form.
std::vector<frame> server_frames(const std::string& out)
{
    std::vector<frame> frames;
    size_t at = 0;
    while (at < out.size()) {
        check(out.size() - at >= 2);
        check((uint8_t(out[at]) & 0xF0) == 0x80);
        check((uint8_t(out[at + 1]) & 0x80) == 0);
        uint64_t length = uint8_t(out[at + 1]);
        size_t head = 2;
        if (length >= 126) {
            const size_t bytes = length == 126 ? 2 : 8;
            check(out.size() - at >= 2 + bytes);
            length = 0;
            for (size_t i = 0; i < bytes; i++) length = (length << 8) | uint8_t(out[at + 2 + i]);
            check(bytes == 2 ? length >= 126 : length > 0xFFFF);
            head += bytes;
        }
        check(out.size() - at - head >= length);
        frames.push_back({uint8_t(out[at]) & 0x0F, out.substr(at + head, size_t(length))});
        at += head + size_t(length);
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mutex_guard control(ctrl_run_mutex);
    set_up();
    if (size == 0 || size > 200000) return 0;
    const str input(data, int(size));

    // Whatever the head reader makes of the bytes stays inside them.
    const websocket_frame_head head = read_websocket_frame_head(data, int64_t(size));
    if (head.status == websocket_frame_head::complete) {
        check(head.total == head.payload_offset + head.payload_length);
        check(head.total <= int64_t(size));
        check(head.payload_length <= max_websocket_frame_bytes);
    }
    // Any payload framed by the writer is read back whole.
    const str written_frame = websocket_frame(data[0] & 0x0F, input);
    const websocket_frame_head back = read_websocket_frame_head(written_frame.peek_bytes(), written_frame.length());
    if ((data[0] & 0x0F) < websocket_opcode::close || size <= 125) {
        check(back.status == websocket_frame_head::complete);
        check(!back.masked && back.opcode == (data[0] & 0x0F));
        check(back.payload_length == int64_t(size) && back.total == written_frame.length());
    }

    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const expected_answers expected = answers_to(bytes);
    std::string out;
    {
        loopback_connection peer(http_request::websocket);
        const size_t split = 1 + (size - 1) * data[0] / 256;
        const str reads[] = {str(data + 1, int(split - 1)), str(data + split, int(size - split))};
        for (const str& read : reads) {
            http_request* connection = peer.get();
            if (!connection) break;
            connection->input = read;
            read_websocket_input(*connection);
        }
        if (http_request* connection = peer.get())
            check(connection->ws_input.length() <= max_websocket_frame_bytes + 14);
        out = peer.written();
    }

    size_t pongs = 0;
    bool closed = false;
    for (const frame& f : server_frames(out)) {
        check(!closed);
        if (f.opcode == websocket_opcode::pong) {
            check(pongs < expected.pongs.size());
            check(f.payload == expected.pongs[pongs]);
            pongs++;
        } else if (f.opcode == websocket_opcode::close) {
            check(expected.closes);
            check(f.payload == expected.close_status);
            closed = true;
        } else {
            check(f.opcode == websocket_opcode::text || f.opcode == websocket_opcode::binary);
        }
    }
    check(pongs == expected.pongs.size());
    check(closed == expected.closes);
    return 0;
}
