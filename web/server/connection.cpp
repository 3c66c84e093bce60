// The connection object of the web ports: accept with its limits, kind
// detection, whole requests cut from the input and handed to the web server
// one at a time, file and WAV streams, output hold, deadlines and the order
// of destruction.
#include "web/server/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "core/string/batched_writes.h"
#include "core/pattern/quoted_string.h"
#include "core/text/message_framing.h"
#include "media/audio/wav_stream.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "runtime/sync/boundary.h"
#include "runtime/timer/timeout.h"
#include "server/listening_ports.h"
#include "server/web_connections.h"
#include "runtime/net/ip_address.h"
#include "server/web_tls.h"
#include "web/server/chunked_body.h"
#include "web/server/csta_input.h"
#include "web/server/input_budget.h"
#include "web/server/request_framing.h"
#include "web/server/session.h"
#include "web/server/session_password.h"
#include "web/server/webrtc_bridge.h"
#include "web/server/webrtc_signalling.h"
#include "web/server/websocket_connections.h"
#include "web/server/websocket_frames.h"
#include "web/server/websocket_upgrade.h"

struct http_request::chunked_request {
    str head;
    chunked_body body;
};

namespace {

constexpr int default_idle_seconds = 60;
// After each piece of a stream the idle timer gives the client this long.
constexpr int streaming_timeout_seconds = 600;
// Reads of a streamed file: large enough for few system calls, small enough
// that one writable event never holds up the main loop.
constexpr int file_piece_bytes = 65536;
// Input longer than both this and setting max_tcp_length is refused.
constexpr int max_input_bytes = 1048576;
// Accepts taken from one listener in one cycle beyond the limit's own
// count, so that a flood of refused connects cannot hold the loop.
constexpr int spare_accepts_per_cycle = 64;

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

void dispatch_requests(int32_t id) REQUIRES(ctrl_run_mutex);
void take_input(http_request& request, const str& data) REQUIRES(ctrl_run_mutex);

str decimal_text(int64_t value)
{
    return str(std::to_string(value).c_str());
}

// What connections whose sender is not yet known hold of input.
stranger_budget& strangers = *new stranger_budget(stranger_input_bytes, stranger_source_bytes, stranger_total_bytes);

bool signed_in_session(const str& id) REQUIRES(ctrl_run_mutex)
{
    return !id.empty() && session_exists(id) && get_session(id).type != session::not_logged_in;
}

// The head at the start of the input, 0 while it is incomplete. Only a
// header block's worth is searched: an upload's megabytes behind it would
// otherwise be scanned again at every read.
int head_end_of(const str& input)
{
    return find_header_end(input.length() > max_header_block ? input.leftstr(max_header_block) : input);
}

// Whether the head's cookie names a signed-in session (the router binds the
// request by the same text).
bool head_signed_in(const str& input, int head_end) REQUIRES(ctrl_run_mutex)
{
    const str cookie = str::find_header_value(input.leftstr(head_end), str("Cookie"), ':', whitespace_str);
    return signed_in_session(get_list_parameter(cookie, str("session"), ';').trim(whitespace_str).field(0, '-'));
}

// Whether the complete head of the request being read carries credentials
// that log somebody in. Judged only for a body (announced, or of a chunked
// request what it holds so far) larger than a stranger may send, so the
// ordinary request's credentials are checked once, by its handler; and only
// once per head, not at each read of its body.
bool head_credentials_admitted(http_request& request, const str& head, int64_t body_length) REQUIRES(ctrl_run_mutex)
{
    using judgement = http_request::head_judgement;
    if (request.head_credentials == judgement::not_judged) {
        if (body_length_allowed(body_length, false) || !web_request_hooks.head_credentials_known) return false;
        request.head_credentials = web_request_hooks.head_credentials_known(request, head) ? judgement::admitted
                                                                                            : judgement::refused;
    }
    return request.head_credentials == judgement::admitted;
}

// The head at the input's start (head_end from head_end_of), blank prefix
// left out.
str head_at_start(const str& input, int head_end)
{
    const int blanks = count_leading_blanks(input);
    return input.midstr(blanks, head_end - blanks);
}

// The body a head announces: 0 for a chunked one (its length grows as it is
// decoded) and for one refused (the framing answers it).
int64_t announced_body(const str& head)
{
    const body_framing framing = judge_body_framing(head);
    return framing.how == body_framing::kind::length ? framing.length : 0;
}

// Whether the sender of the connection's input has shown who it is: an
// LDAP bind made, a CSTA session, a signed-in session of a WebSocket, or
// for HTTP the cookie or admitted credentials of the request at the head of
// the input (before its head is complete, the session the connection was
// last bound to).
bool sender_known(http_request& request) REQUIRES(ctrl_run_mutex)
{
    switch (request.kind) {
    case http_request::ldap:
        return request.user > 0;
    case http_request::csta:
        return session_exists(request.session_id);
    case http_request::websocket:
        return signed_in_session(request.session_id);
    default:
        break;
    }
    if (request.chunked_input) {
        const str& head = request.chunked_input->head;
        const int64_t body = int64_t(request.chunked_input->body.body().length()) + request.input.length();
        return head_signed_in(head, head.length()) || head_credentials_admitted(request, head, body);
    }
    const int head_end = head_end_of(request.input);
    if (head_end > 0) {
        const str head = head_at_start(request.input, head_end);
        return head_signed_in(request.input, head_end) ||
               head_credentials_admitted(request, head, announced_body(head));
    }
    return signed_in_session(request.session_id);
}

// Bytes of requests not yet handed on: the input, and of a chunked request
// being decoded its head and the body so far.
int64_t request_input(const http_request& request)
{
    int64_t held = request.input.length();
    if (request.chunked_input)
        held += int64_t(request.chunked_input->head.length()) + request.chunked_input->body.body().length();
    return held;
}

int64_t held_input(const http_request& request)
{
    return request_input(request) + int64_t(request.ws_input.length());
}

// Brings the connection's entry in the strangers' ledger up to date.
void recount_input(http_request& request) REQUIRES(ctrl_run_mutex)
{
    const int64_t held = held_input(request);
    if (held == 0 || sender_known(request)) strangers.forget(request.id);
    else strangers.set(request.id, request.conn.get_peer().address, held);
}

// The connections' time-outs in one order, a heap of entries by due time
// under one timer of the control queue armed for the earliest. An entry
// stands for a connection's deadline while the deadline's queued time is
// the entry's; any other entry lapses when it comes up. A deadline re-armed
// for later keeps its entry, which puts it back at its new time when it
// comes up, so a connection that keeps reading moves nothing here.
struct deadline_entry {
    rtimestamp due;
    int32_t id;
    // The idle time-out, or the head deadline and keep-alive.
    bool idle;
};

struct later_first {
    bool operator()(const deadline_entry& a, const deadline_entry& b) const { return b.due < a.due; }
};

struct deadline_order {
    std::vector<deadline_entry> heap;
    timeout timer;
    // The due time the timer is armed for, empty while it is idle.
    rtimestamp armed;
};

deadline_order& deadlines = *new deadline_order;

void deadlines_due() REQUIRES(ctrl_run_mutex);

void arm_deadlines_timer() REQUIRES(ctrl_run_mutex)
{
    if (deadlines.heap.empty()) {
        deadlines.timer.clear();
        deadlines.armed.clear();
        return;
    }
    const rtimestamp first = deadlines.heap.front().due;
    if (!deadlines.armed.empty() && !(first < deadlines.armed) && !(deadlines.armed < first)) return;
    deadlines.armed = first;
    deadlines.timer.callback(http_thread_queue, first, callback_argument(deadlines_due));
}

http_request::deadline& deadline_of(http_request& request, bool idle)
{
    return idle ? request.idle_timer : request.head_or_keepalive;
}

bool same_time(const rtimestamp& a, const rtimestamp& b)
{
    return !(a < b) && !(b < a);
}

void queue_deadline(http_request& request, http_request::deadline& which) REQUIRES(ctrl_run_mutex)
{
    which.queued = which.due;
    deadlines.heap.push_back({which.due, request.id, &which == &request.idle_timer});
    std::push_heap(deadlines.heap.begin(), deadlines.heap.end(), later_first());
}

// Entries that stand for nothing any more pile up only where deadlines keep
// moving earlier; past a few per connection they are dropped at once.
void drop_lapsed_entries() REQUIRES(ctrl_run_mutex)
{
    if (deadlines.heap.size() <= 4 * http_requests.size() + 256) return;
    std::erase_if(deadlines.heap, [](const deadline_entry& entry) {
        const auto found = http_requests.find(entry.id);
        return found == http_requests.end() || !same_time(deadline_of(found->second, entry.idle).queued, entry.due);
    });
    std::make_heap(deadlines.heap.begin(), deadlines.heap.end(), later_first());
}

void deadlines_due()
{
    deadlines.armed.clear();
    for (;;) {
        if (deadlines.heap.empty()) break;
        const rtimestamp now = rtimestamp::now();
        const deadline_entry entry = deadlines.heap.front();
        if (now < entry.due) break;
        std::pop_heap(deadlines.heap.begin(), deadlines.heap.end(), later_first());
        deadlines.heap.pop_back();
        const auto found = http_requests.find(entry.id);
        if (found == http_requests.end()) continue;
        http_request& request = found->second;
        http_request::deadline& which = deadline_of(request, entry.idle);
        if (!same_time(which.queued, entry.due)) continue;
        which.queued.clear();
        if (!which.pending()) continue;
        if (now < which.due) {
            queue_deadline(request, which);
            continue;
        }
        which.clear();
        // The callback may delete this connection or any other, and arm
        // deadlines anew.
        if (entry.idle) idle_expired(entry.id);
        else if (request.kind == http_request::websocket) websocket_keepalive_timer(entry.id);
        else request_overdue(entry.id);
    }
    arm_deadlines_timer();
}

// Connections whose answer waits for batch writes, by id, in the order
// they began to wait; the control thread's alone. A connection deleted
// meanwhile drops out at the next look.
std::vector<int32_t>& write_waiters = *new std::vector<int32_t>;
// Some answer waits: the batch writer's hook then arms the release.
std::atomic<bool> answers_wait_for_writes{false};
// Never destroyed: the writer thread may arm it while the process exits.
timeout& write_release_timer = *new timeout;

void release_written_answers() REQUIRES(ctrl_run_mutex);

void wake_for_written_answers()
{
    if (answers_wait_for_writes.exchange(false))
        write_release_timer.callback(http_thread_queue, 0, callback_argument(release_written_answers));
}

const bool written_answers_hook = add_batch_durable_hook(wake_for_written_answers);

void watch_writes(uint64_t first_ticket) REQUIRES(ctrl_run_mutex)
{
    answers_wait_for_writes.store(true);
    // The batch may have landed between the look and the flag.
    if (first_ticket <= durable_ticket())
        write_release_timer.callback(http_thread_queue, 0, callback_argument(release_written_answers));
}

void release_written_answers() REQUIRES(ctrl_run_mutex)
{
    const uint64_t durable = durable_ticket();
    std::vector<int32_t> ready;
    uint64_t first_waiting = 0;
    auto kept = write_waiters.begin();
    for (const int32_t id : write_waiters) {
        const auto found = http_requests.find(id);
        if (found == http_requests.end() || found->second.writes_ticket == 0) continue;
        const uint64_t ticket = found->second.writes_ticket;
        if (ticket <= durable) {
            ready.push_back(id);
            continue;
        }
        if (first_waiting == 0 || ticket < first_waiting) first_waiting = ticket;
        *kept++ = id;
    }
    write_waiters.erase(kept, write_waiters.end());
    if (!write_waiters.empty()) watch_writes(first_waiting);
    for (const int32_t id : ready) {
        const auto found = http_requests.find(id);
        if (found == http_requests.end()) continue;
        http_request& request = found->second;
        request.writes_ticket = 0;
        request.flush();
        // Requests that came while the answer was held wait for it to be
        // written; when the socket took it all at once, nothing else would
        // wake them.
        if (!request.conn.output_pending() && !request.input.empty()) dispatch_requests(id);
    }
}

void slowdown_expired(int32_t id) REQUIRES(ctrl_run_mutex)
{
    const auto found = http_requests.find(id);
    if (found == http_requests.end()) return;
    found->second.is_suspended = false;
    found->second.flush();
    // Requests that came while the answer was held wait for it to be written;
    // when the socket took it all at once, nothing else would wake them.
    if (!found->second.conn.output_pending() && !found->second.input.empty()) dispatch_requests(id);
}

// The peer keeps its side open until it has read the answer; shutting only
// ours lets it see the end without losing what it was sent.
void shut_write_side(http_request& request)
{
    request.end_pending = false;
    const int fd = request.conn.get_socket();
    if (fd >= 0) ::shutdown(fd, SHUT_WR);
}

// Whether the answer ends the connection. A "close" option must be honoured
// (RFC 9112 9.6); before HTTP/1.1 a connection persists only when the client
// asks with "keep-alive" (RFC 9112 9.3), and a client that did not ask waits
// for the end of the connection rather than for the next answer.
bool closes_after_answer(const str& version, const str& headers)
{
    const int slash = version.find("/");
    const str number = slash < 0 ? str() : version.midstr(slash + 1);
    const int dot = number.find(".");
    const int major = (dot < 0 ? number : number.leftstr(dot)).to_int();
    const int minor = dot < 0 ? 0 : number.midstr(dot + 1).to_int();
    const bool before_1_1 = major < 1 || (major == 1 && minor < 1);
    const str connection = str::find_header_value(headers, str("Connection"), ':', str(" \t")).to_lower();
    bool keep_alive = false;
    for (int i = 0;; i++) {
        const str token = connection.word(i, str(", \t"));
        if (token.empty()) break;
        if (token == "close") return true;
        if (token == "keep-alive") keep_alive = true;
    }
    return before_1_1 && !keep_alive;
}

str version_of(const str& headers)
{
    // Only the two versions spoken here answer: the refusal of any other
    // head (a SIP request line among them) is an HTTP/1.1 answer.
    const str version = headers.get_line(0).word(2, str(" "));
    return version == "HTTP/1.0" ? version : str("HTTP/1.1");
}

void start_request(http_request& request, const str& message)
{
    request.response_code = 200;
    // The parameters stay until the router parses this request's own: the
    // session takes the previous request's parameters first.
    request.skip_depth = 0;
    request.headers = get_header_block(message);
    request.http_version = version_of(request.headers);
    request.connection_close = closes_after_answer(request.http_version, request.headers);
    request.user_agent = str::find_header_value(request.headers, str("User-Agent"), ':', str(" \t"));
}

// Replies written before any request line was read still need a version.
void default_version(http_request& request)
{
    if (request.http_version.empty()) request.http_version = str("HTTP/1.1");
}

void send_refusal(http_request& request) REQUIRES(ctrl_run_mutex)
{
    default_version(request);
    request.send_error_page(str("413 Request entity too large"), str("The request was too long"), str());
}

// Input beyond the limit: one 413 page, and from then on every byte is
// dropped. The connection stays until the peer closes it or its head
// deadline passes, since no request can complete on it any more. While a
// stream runs, the page follows the stream's last byte.
void refuse_too_long(http_request& request) REQUIRES(ctrl_run_mutex)
{
    request.response_code = 413;
    request.input.clear();
    request.chunked_input.reset();
    if (request.streaming()) return;
    send_refusal(request);
    arm_request_deadline(request);
}

// The strangers' input of the address, or of all, is at its cap: a 503
// page and the connection ends; what follows is dropped.
void refuse_over_budget(http_request& request) REQUIRES(ctrl_run_mutex)
{
    request.response_code = 413;
    request.input.clear();
    request.chunked_input.reset();
    request.connection_close = true;
    if (request.streaming()) return;
    default_version(request);
    request.send_error_page(str("503 Service Unavailable"), str("The server is busy"), str());
    request.end_answer();
}

// A request whose end cannot be told for certain leaves no way to tell where
// the next one begins (RFC 9112 6.3): answered 400, or 501 for a transfer
// coding not decoded here, then the connection closes with whatever came
// behind it unread.
void refuse_unframable(http_request& request, const str& head, const body_framing& framing) REQUIRES(ctrl_run_mutex)
{
    log_web(4, 0,
            str::sprintf("HTTP connection %d from %s sent %s, refused", str::make_arg(int(request.id)),
                         str::make_arg(ip_to_text(request.conn.get_peer().address, false)),
                         str::make_arg(str(framing.reason))));
    request.http_version = version_of(head);
    request.input.clear();
    request.chunked_input.reset();
    if (framing.how == body_framing::kind::not_implemented)
        request.send_error_page(str("501 Not Implemented"), str("The request's transfer coding is not supported"),
                                str());
    else
        request.send_error_page(str("400 Bad Request"), str("The request length could not be read"), str());
    request.connection_close = true;
    request.end_answer();
}

int64_t allowed_input(void) REQUIRES(ctrl_run_mutex)
{
    return std::max<int64_t>(max_input_bytes, ctrl_read_registry(setting::max_tcp_length).to_int());
}

void websocket_input(http_request& request) REQUIRES(ctrl_run_mutex)
{
    const int32_t id = request.id;
    if (web_request_hooks.websocket_input) {
        web_request_hooks.websocket_input(request);
        const auto found = http_requests.find(id);
        if (found == http_requests.end()) return;
    }
    request.input.clear();
}

// Hands the buffered input on by what the connection carries.
void serve_input(http_request& request) REQUIRES(ctrl_run_mutex)
{
    switch (request.kind) {
    case http_request::http:
        dispatch_requests(request.id);
        return;
    case http_request::websocket:
        websocket_input(request);
        return;
    case http_request::ldap:
        if (web_request_hooks.ldap_input) web_request_hooks.ldap_input(request);
        else delete_connection(request.id);
        return;
    case http_request::csta:
        read_csta_input(request);
        return;
    default:
        return;
    }
}

// Hands a request cut from the input to the web server. The handler may
// delete the connection.
void hand_on(http_request& request, const str& message) REQUIRES(ctrl_run_mutex)
{
    const int32_t id = request.id;
    request.head_credentials = http_request::head_judgement::not_judged;
    start_request(request, message);
    request.head_or_keepalive.clear();
    request.answering = true;
    if (web_request_hooks.handle_request) web_request_hooks.handle_request(request, message);
    else answer_unavailable(request, message);
    const auto still = http_requests.find(id);
    if (still == http_requests.end()) return;
    if (still->second.answering) still->second.end_answer();
}

void log_stranger_body(const http_request& request, const char* what, int64_t bytes) REQUIRES(ctrl_run_mutex)
{
    log_web(4, 0,
            str::sprintf("HTTP connection %d from %s %s of %s bytes before signing in, refused",
                         str::make_arg(int(request.id)), str::make_arg(ip_to_text(request.conn.get_peer().address, false)),
                         str::make_arg(str(what)), str::make_arg(decimal_text(bytes))));
}

// Decodes what came of a chunked request's body, under the limits a body
// announced with Content-Length has: the setting's for a signed-in sender,
// a stranger's otherwise, credentials in the head judged once the body
// grows past a stranger's. True when the request was handed on whole.
bool read_chunked_body(http_request& request) REQUIRES(ctrl_run_mutex)
{
    http_request::chunked_request& part = *request.chunked_input;
    const int64_t full_limit = allowed_input() - part.head.length();
    const bool session = head_signed_in(part.head, part.head.length());
    const bool known = session || request.head_credentials == http_request::head_judgement::admitted;
    const int64_t limit = known ? full_limit : std::min(full_limit, stranger_body_bytes);
    chunked_body::result result = part.body.feed(request.input, limit);
    if (result == chunked_body::result::too_long && !known && limit < full_limit &&
        head_credentials_admitted(request, part.head, limit + 1))
        result = part.body.feed(request.input, full_limit);
    switch (result) {
    case chunked_body::result::incomplete:
        return false;
    case chunked_body::result::too_long:
        request.http_version = version_of(part.head);
        if (!session && request.head_credentials != http_request::head_judgement::admitted)
            log_stranger_body(request, "sent a chunked body over its limit", limit);
        refuse_too_long(request);
        return false;
    case chunked_body::result::malformed: {
        body_framing framing;
        framing.how = body_framing::kind::bad_request;
        framing.reason = "a chunked body that could not be decoded";
        const str head = part.head;
        refuse_unframable(request, head, framing);
        return false;
    }
    case chunked_body::result::complete:
        break;
    }
    const str message = head_for_decoded_body(part.head, part.body.body().length()) + part.body.body();
    request.chunked_input.reset();
    hand_on(request, message);
    return true;
}

// Hands every complete request to the web server, one at a time and in
// order. The next request waits while an answer is running (a stream) or
// its output is not yet written, so a client that sends without reading
// holds at most one answer in memory. Each request is framed by its head
// alone (judge_body_framing): a Content-Length body is cut once whole, a
// chunked one decoded as it comes. The handler may delete the connection:
// it is looked up by id again after each call.
void dispatch_requests(int32_t id) REQUIRES(ctrl_run_mutex)
{
    for (;;) {
        const auto found = http_requests.find(id);
        if (found == http_requests.end()) return;
        http_request& request = found->second;
        if (request.kind == http_request::websocket) {
            // Frames the client sent right behind its upgrade request.
            if (!request.input.empty()) websocket_input(request);
            return;
        }
        // A connection whose last answer closes it takes no further request.
        if (request.kind != http_request::http || request.answering || request.streaming() ||
            request.response_code == 413 || request.connection_close || request.conn.output_pending())
            return;
        if (request.chunked_input) {
            if (!read_chunked_body(request)) return;
            continue;
        }
        const int head_end = head_end_of(request.input);
        if (head_end == 0) {
            if (header_block_too_long(request.input)) refuse_too_long(request);
            return;
        }
        const str head = head_at_start(request.input, head_end);
        const body_framing framing = judge_body_framing(head);
        if (framing.how == body_framing::kind::bad_request || framing.how == body_framing::kind::not_implemented) {
            refuse_unframable(request, head, framing);
            return;
        }
        // The head was in time; the body's pace is the idle time-out's.
        request.head_or_keepalive.clear();
        if (framing.how == body_framing::kind::chunked) {
            request.chunked_input = std::make_unique<http_request::chunked_request>();
            request.chunked_input->head = head;
            request.input = request.input.midstr(head_end);
            continue;
        }
        // A body that the limit could never hold is refused now, not after
        // a megabyte; so is one larger than a sender not yet signed in may
        // send, before a byte of it is kept.
        const int64_t announced = int64_t(head_end) + framing.length;
        const bool signed_in =
            head_signed_in(request.input, head_end) || head_credentials_admitted(request, head, framing.length);
        if (announced > allowed_input() || !body_length_allowed(framing.length, signed_in)) {
            request.http_version = version_of(head);
            if (!signed_in) log_stranger_body(request, "announced a body", framing.length);
            refuse_too_long(request);
            return;
        }
        if (int64_t(request.input.length()) < announced) return;
        const str message = request.input.midstr(head_end - head.length(), int(announced) - (head_end - head.length()));
        request.input = request.input.midstr(int(announced));
        hand_on(request, message);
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

bool write_wanted(const http_request& request)
{
    return !request.output_held() && (request.conn.output_pending() || request.streaming());
}

void watch_connections() REQUIRES(ctrl_run_mutex)
{
    std::vector<int32_t> bad;
    for (auto& [id, request] : http_requests) {
        const int fd = request.conn.get_socket();
        // A socket that a hard write error closed has nothing left to say.
        if (fd < 0 || !watch_web_connection(fd, write_wanted(request), id)) bad.push_back(id);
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
        // A request that came while the answer was streamed or written.
        if (!request.streaming() && !request.conn.output_pending() && !request.input.empty()) {
            dispatch_requests(id);
            const auto still = http_requests.find(id);
            if (still == http_requests.end()) return;
            recount_input(still->second);
        }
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
    // A handler may delete the connection it serves, and what it calls may
    // end others: the next one is found by id after each, never by an
    // iterator that may name an erased entry.
    for (auto entry = http_requests.begin(); entry != http_requests.end();) {
        const int32_t id = entry->first;
        serve_connection(entry->second);
        entry = http_requests.upper_bound(id);
    }
}

}  // namespace

void log_web(int level, int domain, const str& text)
{
    if (log_wanted_with_domain(log_category::WEBSERVER, level, domain))
        log_add_with_domain(log_category::WEBSERVER, level, domain, text);
}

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
VANTREL_BOUNDARY(web_request_hooks, handle_request, websocket_input, ldap_input, push_user_state,
                 head_credentials_known)

namespace {

// A WebSocket that goes ends its browser's call toward the engine, since
// the page can no longer answer, and takes the browser's registration with
// it. A connection is deleted with its entry of http_requests, under
// ctrl_run_mutex as every change of that map; the analysis does not follow
// a destructor's callers.
void leave_browser_call(http_request& connection) NO_THREAD_SAFETY_ANALYSIS
{
    // The call first: its BYE or CANCEL names the registration's line.
    wrtc_end_call_of_leaving(connection);
    drop_webrtc_registration(connection);
}

}  // namespace

struct http_request::occasional_part {
    // A file being streamed, -1 for none, and the bytes of it still to be
    // sent (-1: to its end).
    int file_fd = -1;
    int64_t file_left = -1;
    // An audio file being streamed as 16-bit WAV.
    wav_stream wav;
    timeout slowdown_timer;
};

http_request::http_request() = default;

http_request::~http_request()
{
    // No timer may call back into an object that is going; the entries of
    // its deadlines find no connection of its id and lapse.
    if (occasional) occasional->slowdown_timer.clear();
    close_file();
    if (occasional) occasional->wav.close();
    if (kind == websocket && browser_part) leave_browser_call(*this);
    if (tls_session) close_web_tls_session(tls_session);
    tls_session = nullptr;
}

void http_request::accept(const tcp_tls_socket& listener)
{
    conn.accept(listener.listener);
}

browser_connection& http_request::browser()
{
    if (!browser_part) browser_part = std::make_unique<browser_connection>();
    return *browser_part;
}

http_request::occasional_part& http_request::occasional_state()
{
    if (!occasional) occasional = std::make_unique<occasional_part>();
    return *occasional;
}

void http_request::release_occasional()
{
    if (occasional && occasional->file_fd < 0 && !occasional->wav.is_open() && !output_held() &&
        !occasional->slowdown_timer.pending())
        occasional.reset();
}

bool http_request::streaming() const
{
    return end_pending || (occasional && (occasional->file_fd >= 0 || occasional->wav.is_open()));
}

int http_request::streamed_fd() const
{
    return occasional ? occasional->file_fd : -1;
}

wav_stream& http_request::wav()
{
    return occasional_state().wav;
}

void http_request::end_slowdown()
{
    if (occasional) occasional->slowdown_timer.clear();
    is_suspended = false;
}

bool http_request::send_stream_piece()
{
    bool sent = false;
    int& file_fd = occasional->file_fd;
    int64_t& file_left = occasional->file_left;
    wav_stream& wav = occasional->wav;
    if (wav.is_open()) {
        const str piece = wav.next_chunk();
        if (!piece.empty()) {
            send(piece);
            sent = true;
        }
    } else if (file_fd >= 0 && !is_tls && !output_held() && file_left > 0) {
        // Plain HTTP: the kernel copies a piece of the file to the socket
        // itself, when no other output waits before it.
        const int64_t n = conn.send_file(file_fd, file_left < file_piece_bytes ? file_left : file_piece_bytes);
        if (n > 0) {
            sent = true;
            file_left -= n;
            if (file_left == 0) close_file();
        } else if (n == 0) {
            // The file shrank below the announced length: the client would
            // wait for bytes that never come.
            connection_close = true;
            close_file();
        }
    } else if (file_fd >= 0) {
        const int wanted = file_left >= 0 && file_left < file_piece_bytes ? int(file_left) : file_piece_bytes;
        // Read straight into the piece's bytes: filling them first would
        // only be overwritten.
        str piece;
        if (wanted > 0) piece.writable(wanted);
        const ssize_t n = wanted == 0 ? 0 : ::read(file_fd, piece.get_writable_bytes(), size_t(wanted));
        if (n > 0) {
            send(piece.leftstr(int(n)));
            sent = true;
            if (file_left > 0) file_left -= n;
            // Bytes the file gained after its length was announced are not
            // the client's: they would be read as the next answer.
            if (file_left == 0) close_file();
        } else {
            // The end, or a read error: the stream ends either way. Short of
            // the announced length the client would wait for bytes that never
            // come, so the connection ends once the rest is written.
            if (file_left > 0) connection_close = true;
            close_file();
        }
    }
    return sent;
}

bool http_request::on_writable()
{
    const bool sent = occasional && send_stream_piece();
    if (!streaming_answer || (occasional && (occasional->file_fd >= 0 || occasional->wav.is_open()))) {
        if (!sent && end_pending && !conn.output_pending()) shut_write_side(*this);
        return sent;
    }
    streaming_answer = false;
    // Input refused while the stream ran is answered behind it.
    if (response_code == 413) {
        send_refusal(*this);
        arm_request_deadline(*this);
        return sent;
    }
    end_answer();
    return sent;
}

void http_request::close_file()
{
    if (!occasional) return;
    if (occasional->file_fd >= 0) ::close(occasional->file_fd);
    occasional->file_fd = -1;
    occasional->file_left = -1;
}

void http_request::queue_output(const str& text)
{
    ctrl_run_mutex.must_own("send", 0);
    if (text.empty()) return;
    if (is_tls) {
        // Without its TLS session no byte may go out: plain bytes would
        // break the stream.
        if (!tls_session) return;
        conn.append(send_web_tls(*tls_session, text, false));
    } else {
        conn.append(text);
    }
}

void http_request::send(const str& text)
{
    queue_output(text);
    if (!text.empty() && (!is_tls || tls_session)) flush();
}

void http_request::flush()
{
    if (!output_held() && conn.output_pending()) conn.send(str());
}

bool http_request::output_held() const
{
    return is_suspended || (writes_ticket != 0 && writes_ticket > durable_ticket());
}

void http_request::set_session(const str& session_key)
{
    // A session whose password changed, or whose time since the sign-in is
    // up, ends here, whichever face it comes back by.
    end_stale_session(session_key);
    const auto found = http_sessions.find(session_key);
    if (found == http_sessions.end()) {
        session_id = session_key;
        user = 0;
        domain = 0;
        return;
    }
    // The key's own buffer: the text given is most often cut from a request
    // head, and a held connection would keep a buffer of its own for it.
    session_id = found->first;
    user = found->second.variable("id").to_int();
    domain = found->second.variable("domain").to_int();
}

void http_request::end_answer()
{
    answering = false;
    if (occasional && (occasional->file_fd >= 0 || occasional->wav.is_open())) {
        // The stream is the rest of the answer; its end comes back here.
        streaming_answer = true;
        head_or_keepalive.clear();
        return;
    }
    release_occasional();
    if (page_parts.empty()) page_parts.release();
    if (set_cookies.empty()) set_cookies.release();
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
        // A WebSocket's timer is its keep-alive, armed by the upgrade.
        if (kind != websocket) head_or_keepalive.clear();
        return;
    }
    arm_request_deadline(*this);
}

void answer_unavailable(http_request& request, const str&)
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
        if (key != except && request.conn.peer_address_is(address)) held++;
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
        // A phone keeps its LDAP connection between searches for as long as
        // the idle timer allows; the deadline of a request head is HTTP's.
        if (request.kind != http_request::ldap) arm_request_deadline(request);
    }
}

void delete_connection(int32_t id)
{
    const auto found = http_requests.find(id);
    if (found == http_requests.end()) return;
    if (found->second.kind == http_request::csta && !found->second.session_id.empty() &&
        csta_request_hooks.remove_session)
        csta_request_hooks.remove_session(found->second.session_id);
    log_web(6, 0, str::sprintf("Delete HTTP connection %d", str::make_arg(int(id))));
    const bool websocket = found->second.kind == http_request::websocket;
    const int32_t user = found->second.user;
    const int32_t domain = found->second.domain;
    http_requests.erase(found);
    strangers.forget(id);
    // With no connection left no entry stands for anything: nothing is
    // left to wake the control loop for.
    if (http_requests.empty()) {
        deadlines.heap.clear();
        arm_deadlines_timer();
    }
    // Once the map no longer holds the connection: the account goes offline
    // when no other WebSocket of it is left. Page requests' connections
    // change no state that is pushed.
    if (websocket && user > 0 && web_request_hooks.push_user_state && websocket_connections_of_account(user).empty())
        web_request_hooks.push_user_state(user, domain);
}

void on_input(http_request& request, const str& data)
{
    const int32_t id = request.id;
    take_input(request, data);
    const auto still = http_requests.find(id);
    if (still != http_requests.end()) recount_input(still->second);
}

namespace {

void take_input(http_request& request, const str& data) REQUIRES(ctrl_run_mutex)
{
    ctrl_run_mutex.must_own("on_input", 0);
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
        // Behind held output, TLS records wait their turn with it.
        if (!output.empty()) {
            if (request.output_held()) request.conn.append(output);
            else request.conn.send(output);
        }
        if (failed) {
            delete_connection(id);
            return;
        }
    }
    // Once the answer that ends the connection is out, or after a refusal,
    // what arrives is read and dropped, so that closing never resets a
    // connection with unread data.
    if (request.response_code == 413 || (request.connection_close && !request.answering)) {
        request.input.clear();
        return;
    }
    if (plain.empty()) return;
    request.input += plain;
    const bool known = sender_known(request);
    if (request_input(request) > (known ? allowed_input() : stranger_input_bytes)) {
        // An LDAP peer reads no HTTP refusal: its connection just ends.
        if (request.kind == http_request::ldap) delete_connection(id);
        else refuse_too_long(request);
        return;
    }
    if (!known) {
        const str source = request.conn.get_peer().address;
        if (!strangers.allows(id, source, held_input(request))) {
            log_web(3, 0,
                    str::sprintf("Input of connections not signed in from %s (%s bytes) or in all (%s bytes) at its "
                                 "cap, connection %d refused",
                                 str::make_arg(ip_to_text(source, false)), str::make_arg(decimal_text(strangers.of_source(source))),
                                 str::make_arg(decimal_text(strangers.total())), str::make_arg(int(id))));
            if (request.kind == http_request::http || request.kind == http_request::unknown) refuse_over_budget(request);
            else delete_connection(id);
            return;
        }
    }
    if (request.kind == http_request::unknown) {
        const str text = request.input.trim_left(str(" \t\r\n"));
        if (text.empty()) return;
        const char first = text[0];
        if (first >= 'A' && first <= 'Z') request.kind = http_request::http;
        else if (text.length() > 8 && text[0] == 0 && text[1] == 0 && text[8] == '<') {
            request.kind = http_request::csta;
            // A CSTA client may stay silent between requests for as long as
            // its idle timer allows; the deadline of a request head is HTTP's.
            request.head_or_keepalive.clear();
        } else {
            return;
        }
    }
    serve_input(request);
}

}  // namespace

void reset_idle_timeout(http_request& request)
{
    int seconds = ctrl_read_registry(setting::web_timeout).to_int();
    if (seconds <= 0) seconds = default_idle_seconds;
    set_streaming_timeout(request, seconds);
}

void set_streaming_timeout(http_request& request, int seconds)
{
    arm_deadline(request, request.idle_timer, rtimestamp::s2ticks(seconds));
}

void arm_deadline(http_request& request, http_request::deadline& which, int64_t delay_ns)
{
    rtimestamp due = rtimestamp::now();
    if (delay_ns > 0) due += delay_ns;
    which.due = due;
    // An entry at or before the new time puts the deadline back when it
    // comes up; a later one is passed by a new entry.
    if (!which.queued.empty() && !(due < which.queued)) return;
    queue_deadline(request, which);
    drop_lapsed_entries();
    arm_deadlines_timer();
}

void slowdown(http_request& request, int seconds)
{
    if (seconds <= 0) return;
    ctrl_run_mutex.must_own("slowdown", 0);
    timeout& timer = request.occasional_state().slowdown_timer;
    rtimestamp running;
    if (request.is_suspended && timer.due_time(running)) {
        rtimestamp due = rtimestamp::now();
        due += rtimestamp::s2ticks(seconds);
        if (due < running) return;
    }
    request.is_suspended = true;
    timer.callback(http_thread_queue, rtimestamp::s2ticks(seconds), callback_argument(slowdown_expired, request.id));
}

void hold_answer_for_writes(http_request& request)
{
    request.writes_ticket = UINT64_MAX;
}

void answer_after_writes(http_request& request)
{
    const uint64_t ticket = latest_firm_ticket();
    if (ticket <= durable_ticket()) {
        request.writes_ticket = 0;
        request.flush();
        return;
    }
    request.writes_ticket = ticket;
    if (write_waiters.empty()) watch_writes(ticket);
    write_waiters.push_back(request.id);
}

void arm_request_deadline(http_request& request)
{
    arm_deadline(request, request.head_or_keepalive, rtimestamp::s2ticks(request_head_seconds));
}

void stream_file(http_request& request, int fd, int64_t length)
{
    request.close_file();
    http_request::occasional_part& part = request.occasional_state();
    part.file_fd = fd;
    part.file_left = length < 0 ? -1 : length;
}

bool stream_wav(http_request& request, const str& path)
{
    wav_stream& wav = request.wav();
    wav.open(path);
    return wav.is_open();
}

void push_websocket_text(const str& payload)
{
    const str frame = websocket_frame(websocket_opcode::text, payload);
    // These are the installation's own events (devices found on the
    // network, set-up progress): a user's or a visitor's page has no
    // business seeing them.
    for (auto& [id, request] : http_requests)
        if (request.kind == http_request::websocket && is_admin_session(request.session_id)) request.send(frame);
}

void register_web_connections()
{
    install_boundary(web_connection_hooks, {.accept = http_accept,
                                            .watch = watch_connections,
                                            .serve = serve_connections,
                                            .push_websocket_text = push_websocket_text});
}
