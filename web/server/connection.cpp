// The connection object of the web ports: accept with its limits, kind
// detection, request heads handed to the web server, file and WAV streams,
// output hold, deadlines and the order of destruction.
#include "web/server/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "runtime/sync/boundary.h"
#include "server/listening_ports.h"
#include "server/web_connections.h"
#include "runtime/net/ip_address.h"
#include "server/web_tls.h"
#include "web/server/session.h"

namespace {

constexpr int default_idle_seconds = 60;
// After each piece of a stream the idle timer gives the client this long.
constexpr int streaming_timeout_seconds = 600;
// Reads of a streamed file: large enough for few system calls, small enough
// that one writable event never holds up the main loop.
constexpr int file_piece_bytes = 30000;
// Input longer than both this and setting max_tcp_length is refused.
constexpr int max_input_bytes = 1048576;
// A request head is never longer than this; a client that sends more
// without its blank line is refused, so heads cannot fill memory.
constexpr int max_head_bytes = 65536;
// Accepts taken from one listener in one cycle beyond the limit's own
// count, so that a flood of refused connects cannot hold the loop.
constexpr int spare_accepts_per_cycle = 64;

void log_web(int level, int domain, const str& text)
{
    if (log_wanted_with_domain(log_category::WEBSERVER, level, domain))
        log_add_with_domain(log_category::WEBSERVER, level, domain, text);
}

void idle_expired(int32_t id) REQUIRES(ctrl_run_mutex)
{
    delete_connection(id);
}

void request_overdue(int32_t id) REQUIRES(ctrl_run_mutex)
{
    const auto found = http_requests.find(id);
    if (found == http_requests.end()) return;
    log_web(5, found->second.domain,
            str::sprintf("HTTP connection %d sent no complete request within %d s", str::make_arg(int(id)),
                         str::make_arg(request_head_seconds)));
    delete_connection(id);
}

void slowdown_expired(int32_t id) REQUIRES(ctrl_run_mutex)
{
    const auto found = http_requests.find(id);
    if (found == http_requests.end()) return;
    found->second.is_suspended = false;
    found->second.flush();
}

// The peer keeps its side open until it has read the answer; shutting only
// ours lets it see the end without losing what it was sent.
void shut_write_side(http_request& request)
{
    request.end_pending = false;
    const int fd = request.conn.get_socket();
    if (fd >= 0) ::shutdown(fd, SHUT_WR);
}

int head_end(const str& text, int& separator)
{
    const int crlf = text.find("\r\n\r\n");
    const int lf = text.find("\n\n");
    if (crlf >= 0 && (lf < 0 || crlf < lf)) {
        separator = 4;
        return crlf;
    }
    separator = 2;
    return lf;
}

// HTTP/1.0 and older close after each answer, as does a request that asks.
bool closes_after_answer(const str& version, const str& headers)
{
    const int slash = version.find("/");
    const str number = slash < 0 ? str() : version.midstr(slash + 1);
    const int dot = number.find(".");
    const int major = (dot < 0 ? number : number.leftstr(dot)).to_int();
    const int minor = dot < 0 ? 0 : number.midstr(dot + 1).to_int();
    if (major <= 1 && minor < 1) return true;
    const str connection = str::find_header_value(headers, str("Connection"), ':', str(" \t")).to_lower();
    for (int i = 0;; i++) {
        const str token = connection.word(i, str(", \t"));
        if (token.empty()) return false;
        if (token == "close") return true;
    }
}

void start_request(http_request& request)
{
    request.response_code = 200;
    request.args.clear();
    request.skip_depth = 0;
    const str line = request.headers.get_line(0);
    request.http_version = line.word(2, str(" "));
    if (request.http_version.empty()) request.http_version = str("HTTP/1.0");
    request.connection_close = closes_after_answer(request.http_version, request.headers);
    request.user_agent = str::find_header_value(request.headers, str("User-Agent"), ':', str(" \t"));
}

void refuse_too_long(http_request& request) REQUIRES(ctrl_run_mutex)
{
    request.response_code = 413;
    request.input.clear();
    const str body("The request was too long");
    request.send(str::sprintf("HTTP/1.1 413 Request entity too large\r\nContent-Type: text/plain\r\n"
                              "Content-Length: %d\r\nConnection: close\r\n\r\n%s",
                              str::make_arg(body.length()), str::make_arg(body)));
    request.connection_close = true;
    request.end_answer();
}

// Hands every complete request head to the web server while the connection
// waits for one. The handler may delete the connection: it is looked up by
// id again after each call.
void dispatch_requests(int32_t id) REQUIRES(ctrl_run_mutex)
{
    for (;;) {
        const auto found = http_requests.find(id);
        if (found == http_requests.end()) return;
        http_request& request = found->second;
        // A connection whose last answer closes it takes no further request.
        if (request.kind != http_request::http || request.answering || request.streaming() ||
            request.response_code == 413 || request.connection_close)
            return;
        // Blank lines before a request line are tolerated, as for the kind.
        int skipped = 0;
        while (skipped < request.input.length() && (request.input[skipped] == '\r' || request.input[skipped] == '\n'))
            skipped++;
        if (skipped > 0) request.input = request.input.midstr(skipped);
        int separator = 0;
        const int end = head_end(request.input, separator);
        if (end < 0) {
            if (request.input.length() > max_head_bytes) refuse_too_long(request);
            return;
        }
        request.headers = request.input.leftstr(end + separator);
        request.input = request.input.midstr(end + separator);
        start_request(request);
        request.request_deadline.clear();
        request.answering = true;
        if (web_request_hooks.handle_request) web_request_hooks.handle_request(request);
        else answer_unavailable(request);
    }
}

int32_t take_connection_id()
{
    for (;;) {
        const int32_t id = next_connection_id;
        next_connection_id = id >= INT32_MAX ? 1 : id + 1;
        if (id > 0 && http_requests.find(id) == http_requests.end()) return id;
    }
}

// The frame of one unmasked text message (RFC 6455 5.2).
str websocket_text_frame(const str& payload)
{
    str frame(static_cast<unsigned char>(0x81), 1);
    const uint64_t length = uint64_t(payload.length());
    if (length < 126) {
        frame += char(length);
    } else if (length <= 0xFFFF) {
        frame += char(126);
        frame += char(length >> 8);
        frame += char(length & 0xFF);
    } else {
        frame += char(127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += char((length >> shift) & 0xFF);
    }
    return frame + payload;
}

bool write_wanted(const http_request& request)
{
    return !request.is_suspended && (request.conn.output_pending() || request.streaming());
}

void watch_connections() REQUIRES(ctrl_run_mutex)
{
    std::vector<int32_t> bad;
    for (auto& [id, request] : http_requests) {
        const int fd = request.conn.get_socket();
        if (fd >= 0 && !watch_web_connection(fd, write_wanted(request), id)) bad.push_back(id);
    }
    for (int32_t id : bad) delete_connection(id);
}

void serve_connection(http_request& request) REQUIRES(ctrl_run_mutex)
{
    const int32_t id = request.id;
    const unsigned ready = web_connection_ready(request.conn.get_socket());
    if (ready == 0) return;
    if (ready & web_writable) {
        if (request.conn.output_pending()) request.conn.send(str());
        else if (request.on_writable()) set_streaming_timeout(request, streaming_timeout_seconds);
        // A request that came while the stream was running.
        if (!request.streaming() && !request.input.empty()) dispatch_requests(id);
        if (http_requests.find(id) == http_requests.end()) return;
    }
    if (ready & web_readable || !request.conn.connected()) {
        const str data = request.conn.recv();
        if (data.empty()) {
            // Nothing to read yet is no end; only the peer's close or a hard
            // error (the socket then says it is no longer connected) is.
            if (request.conn.connected()) return;
            log_web(8, request.domain, str("Connection closed on HTTP"));
            delete_connection(id);
            return;
        }
        reset_idle_timeout(request);
        on_input(request, data);
    }
}

void serve_connections() REQUIRES(ctrl_run_mutex)
{
    for (auto entry = http_requests.begin(); entry != http_requests.end();) {
        // The handlers may delete the current entry, never another.
        http_request& request = entry->second;
        ++entry;
        serve_connection(request);
    }
}

}  // namespace

const char* const unavailable_answer =
    "HTTP/1.1 503 Service Unavailable\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Length: 25\r\n"
    "Connection: close\r\n"
    "\r\n"
    "503 Service Unavailable\r\n";

std::map<int32_t, http_request>& http_requests = *new std::map<int32_t, http_request>;
int32_t next_connection_id = 1;
int request_head_seconds = 15;

web_request_duties web_request_hooks;
VANTREL_BOUNDARY(web_request_hooks, handle_request, drop_webrtc_registration, push_user_state)

http_request::~http_request()
{
    // No timer may call back into an object that is going.
    idle_timer.clear();
    slowdown_timer.clear();
    ws_keepalive.clear();
    request_deadline.clear();
    close_file();
    wav.close();
    if (kind == websocket && web_request_hooks.drop_webrtc_registration)
        web_request_hooks.drop_webrtc_registration(*this);
    wrtc_line.clear();
    wrtc_reg_callid.clear();
    if (user > 0 && web_request_hooks.push_user_state) web_request_hooks.push_user_state(user, domain);
    if (tls_session) close_web_tls_session(tls_session);
    tls_session = nullptr;
}

void http_request::accept(const tcp_tls_socket& listener)
{
    conn.accept(listener.listener);
}

bool http_request::on_writable()
{
    bool sent = false;
    if (wav.is_open()) {
        const str piece = wav.next_chunk();
        if (!piece.empty()) {
            send(piece);
            sent = true;
        }
    } else if (file_fd >= 0) {
        str piece(char(0), file_piece_bytes);
        const ssize_t n = ::read(file_fd, piece.get_writable_bytes(), size_t(file_piece_bytes));
        if (n > 0) {
            send(piece.leftstr(int(n)));
            sent = true;
        } else {
            // The end, or a read error: the stream ends either way.
            close_file();
        }
    }
    if (!streaming_answer || file_fd >= 0 || wav.is_open()) {
        if (!sent && end_pending && !conn.output_pending()) shut_write_side(*this);
        return sent;
    }
    streaming_answer = false;
    end_answer();
    return sent;
}

void http_request::close_file()
{
    if (file_fd >= 0) ::close(file_fd);
    file_fd = -1;
}

void http_request::send(const str& text)
{
    ctrl_run_mutex.must_own();
    if (text.empty()) return;
    if (is_tls) {
        // Without its TLS session no byte may go out: plain bytes would
        // break the stream.
        if (!tls_session) return;
        conn.append(send_web_tls(*tls_session, text, false));
    } else {
        conn.append(text);
    }
    flush();
}

void http_request::flush()
{
    if (!is_suspended && conn.output_pending()) conn.send(str());
}

void http_request::set_session(const str& session_key)
{
    session_id = session_key;
    const auto found = http_sessions.find(session_key);
    if (found == http_sessions.end()) {
        user = 0;
        domain = 0;
        return;
    }
    user = found->second.variable("id").to_int();
    domain = found->second.variable("domain").to_int();
}

void http_request::end_answer()
{
    answering = false;
    if (file_fd >= 0 || wav.is_open()) {
        // The stream is the rest of the answer; its end comes back here.
        streaming_answer = true;
        request_deadline.clear();
        return;
    }
    if (connection_close) {
        if (is_tls && tls_session) conn.append(send_web_tls(*tls_session, str(), true));
        flush();
        if (conn.output_pending()) end_pending = true;
        else shut_write_side(*this);
        // A client that keeps the connection after its answer holds the slot
        // only as long as one waiting for its next request would.
        arm_request_deadline(*this);
        return;
    }
    if (kind != http) {
        request_deadline.clear();
        return;
    }
    arm_request_deadline(*this);
}

void answer_unavailable(http_request& request)
{
    request.send(str(unavailable_answer));
    request.connection_close = true;
    request.end_answer();
}

int source_share(int limit)
{
    // A tenth, so that at least ten sources are needed to fill the table,
    // and never fewer than 16, since a browser opens up to six connections
    // per origin and the HTTP and HTTPS ports and a WebSocket are origins of
    // their own.
    return std::max(limit / 10, 16);
}

int connections_of_source(const str& address, int32_t except)
{
    int held = 0;
    for (const auto& [key, request] : http_requests)
        if (key != except && request.conn.get_peer().address == address) held++;
    return held;
}

void http_accept(tcp_tls_socket& listener)
{
    const int limit = ctrl_read_registry(setting::http_threads).to_int();
    const int most = std::max(limit, 0) + spare_accepts_per_cycle;
    for (int round = 0; round < most; round++) {
        const int64_t current = int64_t(http_requests.size());
        tcp::connection incoming;
        errno = 0;
        incoming.accept(listener.listener);
        const int fd = incoming.get_socket();
        if (fd < 0) {
            if (incoming.get_peer().address.empty()) {
                // Nothing pending any more, or a failure of accept itself.
                if (errno != 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                    log_web(3, 0, str("Could not accept HTTP connection"));
                return;
            }
            // A source the address lists refuse, closed already; below the
            // limit it uses up an id as any accepted connection does.
            if (current < limit) {
                log_web(3, 0, str("Could not accept HTTP connection"));
                take_connection_id();
            }
            continue;
        }
        if (current >= limit) {
            // Taken off the listener and closed, so that a full table never
            // leaves the listener readable.
            log_web(3, 0,
                    str::sprintf("Current number of HTTP requests %d has reached maximum %d, further connections "
                                 "will not be accepted",
                                 str::make_arg(int(current)), str::make_arg(limit)));
            continue;
        }
        const str source = incoming.get_peer().address;
        const int held = connections_of_source(source, 0);
        if (held >= source_share(limit)) {
            log_web(3, 0,
                    str::sprintf("Address %s holds %d HTTP connections, further connections from it will not be "
                                 "accepted",
                                 str::make_arg(ip_to_text(source, false)), str::make_arg(held)));
            continue;
        }
        const int32_t id = take_connection_id();
        http_request& request = http_requests[id];
        request.id = id;
        request.conn = incoming;
        forget_web_registration(fd);
        request.is_tls = listener.tls;
        request.kind = listener.service == ldap_service ? http_request::ldap : http_request::unknown;
        if (request.is_tls) request.tls_session = open_web_tls_session(true);
        reset_idle_timeout(request);
        arm_request_deadline(request);
    }
}

void delete_connection(int32_t id)
{
    const auto found = http_requests.find(id);
    if (found == http_requests.end()) return;
    log_web(6, found->second.domain, str::sprintf("Delete HTTP connection %d", str::make_arg(int(id))));
    http_requests.erase(found);
}

void on_input(http_request& request, const str& data)
{
    const int32_t id = request.id;
    str plain = data;
    if (request.is_tls) {
        if (!request.tls_session) {
            delete_connection(id);
            return;
        }
        str output;
        bool failed = false;
        plain = receive_web_tls(*request.tls_session, data, output, failed);
        if (!output.empty()) request.conn.send(output);
        if (failed) {
            delete_connection(id);
            return;
        }
    }
    // Once the answer that ends the connection is out, or while a refused
    // request is still coming, what arrives is read and dropped, so that
    // closing never resets a connection with unread data.
    if (request.response_code == 413 || (request.connection_close && !request.answering)) return;
    if (plain.empty()) return;
    request.input += plain;
    const int64_t allowed = std::max<int64_t>(max_input_bytes, ctrl_read_registry(setting::max_tcp_length).to_int());
    if (int64_t(request.input.length()) > allowed) {
        refuse_too_long(request);
        return;
    }
    if (request.kind == http_request::unknown) {
        const str text = request.input.trim_left(str(" \t\r\n"));
        if (text.empty()) return;
        const char first = text[0];
        if (first >= 'A' && first <= 'Z') request.kind = http_request::http;
        else if (text.length() > 8 && text[0] == 0 && text[1] == 0 && text[8] == '<') request.kind = http_request::csta;
        else return;
    }
    switch (request.kind) {
    case http_request::http:
        if (request.answering && web_request_hooks.handle_request) {
            // The web server asked for more of the request (its body).
            web_request_hooks.handle_request(request);
            if (http_requests.find(id) == http_requests.end()) return;
        }
        dispatch_requests(id);
        return;
    case http_request::websocket:
        request.ws_input += request.input;
        request.input.clear();
        return;
    default:
        // No CSTA or LDAP server yet: nothing such a client could be told.
        delete_connection(id);
        return;
    }
}

void reset_idle_timeout(http_request& request)
{
    int seconds = ctrl_read_registry(setting::web_timeout).to_int();
    if (seconds <= 0) seconds = default_idle_seconds;
    set_streaming_timeout(request, seconds);
}

void set_streaming_timeout(http_request& request, int seconds)
{
    request.idle_timer.callback(http_thread_queue, rtimestamp::s2ticks(seconds), callback_argument(idle_expired, request.id));
}

void slowdown(http_request& request, int seconds)
{
    if (seconds <= 0) return;
    request.is_suspended = true;
    request.slowdown_timer.callback(http_thread_queue, rtimestamp::s2ticks(seconds),
                                    callback_argument(slowdown_expired, request.id));
}

void arm_request_deadline(http_request& request)
{
    request.request_deadline.callback(http_thread_queue, rtimestamp::s2ticks(request_head_seconds),
                                      callback_argument(request_overdue, request.id));
}

void stream_file(http_request& request, int fd)
{
    request.close_file();
    request.file_fd = fd;
}

bool stream_wav(http_request& request, const str& path)
{
    request.wav.open(path);
    return request.wav.is_open();
}

void push_websocket_text(const str& payload)
{
    const str frame = websocket_text_frame(payload);
    for (auto& [id, request] : http_requests)
        if (request.kind == http_request::websocket) request.send(frame);
}

void register_web_connections()
{
    install_boundary(web_connection_hooks, {.accept = http_accept,
                                            .watch = watch_connections,
                                            .serve = serve_connections,
                                            .push_websocket_text = push_websocket_text});
}
