// Cutting frames out of a WebSocket connection's input.
#include "web/server/websocket/websocket_input.h"

#include "runtime/sync/mutex.h"
#include "web/server/connection.h"
#include "web/server/login.h"
#include "web/server/session.h"
#include "web/server/session_password.h"
#include "web/server/websocket/websocket_commands.h"
#include "web/server/websocket_connections.h"
#include "web/server/websocket_frames.h"

namespace {

// The most bytes a frame's head takes: two, a 64-bit length and the key.
constexpr int64_t longest_frame_head = 14;

void close_oversized(http_request& connection, const char* what) REQUIRES(ctrl_run_mutex)
{
    log_web(5, connection.domain, str::sprintf("Websocket %S over %d bytes, connection closed", str::make_arg(what),
                                               str::make_arg(int(max_websocket_frame_bytes))));
    delete_connection(connection.id);
}

// Answers the peer's close (or tells it why we close) with a close frame
// carrying that status code, and ends the connection once the frame is
// written. Nothing more is read from it.
void end_with_close(http_request& connection, const str& status) REQUIRES(ctrl_run_mutex)
{
    send_websocket(connection, websocket_opcode::close, status);
    if (connection.conn.output_pending()) {
        connection.end_pending = true;
        connection.ws_input.clear();
        return;
    }
    delete_connection(connection.id);
}

}  // namespace

void read_websocket_input(http_request& connection)
{
    ctrl_run_mutex.must_own("read_websocket_input", 0);
    const int32_t id = connection.id;
    // A session ended by a change of its password closes its WebSockets,
    // this one too.
    if (end_stale_session(connection.session_id)) return;
    // Every read keeps the web session alive, the way a page request would.
    if (session_exists(connection.session_id)) refresh_session(connection.session_id);
    // Closing: whatever still comes is dropped.
    if (connection.end_pending) {
        connection.input.clear();
        return;
    }
    if (!connection.input.empty()) {
        connection.ws_unanswered_pings = 0;
        connection.ws_input += connection.input;
        connection.input.clear();
    }
    // Frames are cut by offset and the rest kept once at the end: removing
    // each frame from the front would copy what follows it every time.
    int64_t offset = 0;
    for (;;) {
        const auto found = http_requests.find(id);
        if (found == http_requests.end()) return;
        http_request& current = found->second;
        const str& buffer = current.ws_input;
        const int64_t available = int64_t(buffer.length()) - offset;
        if (available <= 0) break;
        const websocket_frame_head head = read_websocket_frame_head(buffer.peek_bytes() + offset, available);
        if (head.status == websocket_frame_head::too_large) {
            close_oversized(current, "frame");
            return;
        }
        if (head.status == websocket_frame_head::incomplete) break;
        if (head.status == websocket_frame_head::long_control) {
            log_web(5, current.domain, str("Websocket control frame over 125 bytes, connection closed"));
            delete_connection(id);
            return;
        }
        // Browsers mask every frame they send; one that does not is no
        // browser of ours (1002: protocol error).
        if (!head.masked) {
            log_web(5, current.domain, str("Websocket frame without mask, connection closed"));
            return end_with_close(current, str((unsigned char)0x03, (unsigned char)0xEA));
        }
        const int64_t payload_at = offset + head.payload_offset;
        const str payload = websocket_unmask(head.key, buffer.peek_bytes() + payload_at, head.payload_length);
        offset += head.total;
        switch (head.opcode) {
        case websocket_opcode::text:
        case websocket_opcode::binary:
            // A first fragment counts as the whole command; continuations
            // are dropped below with the other opcodes.
            process_websocket_command(current, payload);
            break;
        case websocket_opcode::ping:
            send_websocket(current, websocket_opcode::pong, payload);
            break;
        case websocket_opcode::close:
            // Its status code goes back; the reason text stays with the peer.
            return end_with_close(current, payload.leftstr(2).length() == 2 ? payload.leftstr(2) : str());
        default:
            // Pongs only show the peer is there, which any input does.
            break;
        }
    }
    const auto found = http_requests.find(id);
    if (found == http_requests.end()) return;
    http_request& current = found->second;
    const int64_t left = int64_t(current.ws_input.length()) - offset;
    if (left <= 0) {
        current.ws_input.clear();
        return;
    }
    // A frame head announces at most the limit, so more than the limit and
    // a head still waiting is no frame of ours.
    if (left > max_websocket_frame_bytes + longest_frame_head) {
        close_oversized(current, "input");
        return;
    }
    // The rest is copied once so that a large read's buffer is not kept
    // alive for a few bytes.
    if (offset > 0) current.ws_input = str(current.ws_input.peek_bytes() + offset, int(left));
}
