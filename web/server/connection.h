// http_request: one connection accepted on a web-family listener (HTTP,
// HTTPS, LDAP, LDAPS) from the accept until it is deleted. It holds the byte
// stream and its TLS layer, what the connection carries (HTTP, CSTA-XML over
// TCP, LDAP, WebSocket), the request being answered, the output held back or
// still to be written, a file or WAV stream sent in pieces, and the session
// it is bound to. Every connection lives in http_requests, built in place
// and never copied. The main loop (server/run_server) reaches this unit
// through web_connection_hooks, which register_web_connections fills; all of
// it runs with ctrl_run_mutex held.
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include "core/string/str.h"
#include "ctrl/browser_relay.h"
#include "runtime/net/tcp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "web/server/made_on_use.h"
#include "runtime/clock/timestamp.h"

class tls;
class wav_stream;

class http_request {
public:
    // What a connection carries.
    enum kind_t : int32_t { unknown = 0, http = 1, csta = 2, ldap = 3, websocket = 4 };

    http_request();
    // Timers first, so that no callback can reach a connection being torn
    // down; then the stream, the browser's call and registration, and the
    // members. delete_connection pushes the account's state once the
    // connection is gone.
    ~http_request();
    http_request(const http_request&) = delete;
    http_request& operator=(const http_request&) = delete;

    // Takes the listener's next pending connection (a source the address
    // lists refuse is closed by the socket layer, leaving no descriptor).
    void accept(const tcp_tls_socket& listener);
    // Sends the next piece of the WAV or file stream; true when something
    // was sent.
    bool on_writable() REQUIRES(ctrl_run_mutex);
    void close_file();
    bool suspended() const { return is_suspended; }
    // Something besides queued output wants the socket's writability.
    bool streaming() const;
    // The descriptor of the file being streamed, -1 for none.
    int streamed_fd() const;
    // The WAV stream (opened by stream_wav); asking for it makes room for it.
    wav_stream& wav();
    // Ends a hold of the output at once (the held output stays queued until
    // the next flush).
    void end_slowdown();
    // Appends to the output (through TLS on a TLS connection) and writes
    // what the socket takes, unless output is held back.
    void send(const str& text) REQUIRES(ctrl_run_mutex);
    // Appends as send does, without writing: pieces queued together leave
    // in one write at the next flush.
    void queue_output(const str& text) REQUIRES(ctrl_run_mutex);
    void flush() REQUIRES(ctrl_run_mutex);
    // Binds the connection to the session of that id: user and domain from
    // its "id" and "domain" variables, 0 each when there is no such session.
    void set_session(const str& id) REQUIRES(ctrl_run_mutex);
    // The answer is complete: on a kept connection the next request head is
    // awaited (with its deadline), otherwise the write side is shut once the
    // output is written. The connection calls it when the request handler
    // returns, or when the stream that handler started ends.
    void end_answer() REQUIRES(ctrl_run_mutex);

    // Replies (web/server/replies.cpp). Each begins with the version of the
    // request being answered and goes out whole through send. Texts that
    // came from outside are made safe where they are placed: HTML-escaped
    // in a page body, CR, LF and double quotes taken out of header values.
    //
    // Status line, Content-Type and Content-Length, then the body.
    void send_response(int code, const str& reason, const str& content_type, const str& body)
        REQUIRES(ctrl_run_mutex);
    // The same with "Cache-Control: no-cache".
    void send_response_nocache(int code, const str& reason, const str& content_type, const str& body)
        REQUIRES(ctrl_run_mutex);
    // "200 Ok" with the date and Server; with keep_alive the Connection and
    // Keep-Alive headers; a last_modified text (sent as given) makes it
    // cacheable, none gives "Cache-Control: no-cache".
    void send_content(const str& body, const str& content_type, const str& last_modified, bool keep_alive)
        REQUIRES(ctrl_run_mutex);
    // A PNG, JPEG or GIF picture as send_content sends it (kept alive, not
    // cached), typed by its bytes and with "X-Content-Type-Options:
    // nosniff"; false, with nothing sent, for anything else.
    bool send_picture(const str& body) REQUIRES(ctrl_run_mutex);
    // "200 Ok" with page_parts as the body and set_cookies as Set-Cookie
    // lines (both emptied); an attachment name adds Content-Disposition.
    void send_page(const str& content_type, const str& attachment_name) REQUIRES(ctrl_run_mutex);
    // The head of the audio stream opened in wav (see stream_wav); the
    // samples follow as the socket drains.
    void send_wav() REQUIRES(ctrl_run_mutex);
    // Streams a regular file: its head now, the bytes (exactly the size
    // announced) as the socket drains. False, with nothing sent, when the
    // path is no regular file that can be opened.
    bool send_file(const str& path, const str& content_type) REQUIRES(ctrl_run_mutex);
    // The same for a descriptor the caller opened (and checked), taken over
    // in every case; path names it in the log.
    bool send_open_file(int fd, const str& path, const str& content_type) REQUIRES(ctrl_run_mutex);
    // "302 Moved Temporarily" to the location, held back one second.
    void send_redirect(const str& location) REQUIRES(ctrl_run_mutex);
    // "303 See Other" to the location at once: the answer to a form's POST,
    // so that the browser shows the page by a GET that a reload repeats
    // without posting the form again.
    void send_see_other(const str& location) REQUIRES(ctrl_run_mutex);
    // An HTML error page: status is code and reason ("404 Not Found").
    void send_error_page(const str& status, const str& heading, const str& detail) REQUIRES(ctrl_run_mutex);
    // The same for a signed-in visitor: in place of the advice to ask an
    // administrator, a link back to his own pages (a local path).
    void send_error_page(const str& status, const str& heading, const str& detail, const str& way_back)
        REQUIRES(ctrl_run_mutex);
    // Counts the failed authentication of the peer with the weight (see
    // get_dos_score), then sends the Basic challenge for the realm.
    void send_unauthorized(const str& realm, int failure_weight) REQUIRES(ctrl_run_mutex);

    // Every held connection carries these members: small ones sit where
    // they leave no padding between larger ones.
    //
    // The bound session's id; empty when unbound.
    str session_id;
    // Received plain bytes not yet consumed.
    str input;
    // Header block of the request being handled (request line first).
    str headers;
    // Third word of the request line; every status line begins with it.
    str http_version;
    int32_t skip_depth = 0;
    // Status of the answer being built; 200 at the start of each request.
    // 413 once the input went beyond its limit: final, every later byte is
    // dropped.
    int32_t response_code = 200;
    // The answer ends the connection: "Connection: close", or a request
    // before HTTP/1.1 without "keep-alive".
    bool connection_close = false;
    bool is_tls = false;
    // Output held back by a slowdown.
    bool is_suspended = false;
    // The answer waits for the batch writes up to this ticket to be
    // durable (see hold_answer_for_writes); 0 when it waits for none.
    uint64_t writes_ticket = 0;
    // Output is held back, by a slowdown or by writes not yet durable.
    bool output_held() const;
    // Once the output is written the write side is shut.
    bool end_pending = false;
    int32_t kind = unknown;
    // Server side of TLS on a TLS listener (owned), null otherwise.
    tls* tls_session = nullptr;
    tcp::connection conn;
    // Account and domain of the bound session; 0 without one.
    int32_t user = 0;
    int32_t domain = 0;
    // The session was taken out of its domain by this request, since the
    // super administrator has hidden it (session_domain_in_reach).
    bool left_hidden_domain = false;
    // Key in http_requests.
    int32_t id = 0;
    // Keep-alive pings sent since the peer last sent anything; the
    // keep-alive ends a connection that leaves two unanswered.
    int32_t ws_unanswered_pings = 0;
    str user_agent;
    // Parameters of the current request (made by the first request that
    // has any; a WebSocket lets them go at its upgrade).
    made_on_use<std::map<str, str>> args;
    // What a WebSocket client asked to be kept up to date on: "accounts"
    // after get-users, "calls" after get-calls, empty before either.
    str ws_subscription;
    // The browser's WebRTC side of a WebSocket: its registration (line and
    // Call-ID), its one call's state ("idle", "seized", "ringback",
    // "connected"), Call-ID, parties, ICE credentials and our fingerprint,
    // and what the bridge keeps of the call's SIP. The relay toward browsers
    // reads and updates it through browser_connections. Most held
    // WebSockets (lists, chat, state pushes) never act as a phone, so it is
    // made when the page first signals: browser() makes it, browser_if_made
    // gives null until then (an idle call and no registration).
    browser_connection& browser();
    browser_connection* browser_if_made() const { return browser_part.get(); }
    // Pieces of the page body being built; both lists are let go, once
    // empty, when an answer is complete.
    made_on_use<std::list<str>> page_parts;
    // Cookie values for the next page answer.
    made_on_use<std::list<str>> set_cookies;
    // WebSocket bytes not yet taken as frames.
    str ws_input;
    // A time-out of the connection (arm_deadline): when it is due, empty
    // while none is armed, and when the entry that stands for it in the
    // connections' shared time-out order is due. Ten thousand held
    // connections would otherwise carry a timer object and a queue entry
    // each for every time-out; here a re-arming for later moves no entry,
    // and an entry found early is put back at the due time.
    struct deadline {
        rtimestamp due;
        rtimestamp queued;
        bool pending() const { return !due.empty(); }
        // Disarms; the entry that may stand for it lapses by itself.
        void clear() { due.clear(); }
    };
    // Its expiry deletes the connection.
    deadline idle_timer;
    // While the connection speaks HTTP, the deadline of the next request
    // head: it ends the connection unless a complete head arrives in time
    // (see request_head_seconds). Once it is a WebSocket, the keep-alive
    // (websocket_keepalive_timer). A connection is never both at once, so
    // one deadline serves the two, told apart by kind when it is due.
    deadline head_or_keepalive;
    bool request_deadline_pending() const { return kind != websocket && head_or_keepalive.pending(); }
    bool keepalive_pending() const { return kind == websocket && head_or_keepalive.pending(); }
    // The failure weight (get_dos_score) of the host a WebSocket's page was
    // loaded from, kept at the upgrade, whose request head goes then: a
    // wrong credential the page sends later counts at it. 0 before.
    int32_t upgrade_host_weight = 0;
    // A request head went to the web server and end_answer has not come.
    bool answering = false;
    // Whether the head at the input's start carried credentials that log
    // somebody in: judged once per head (not at each read of its body), and
    // only for a body larger than a stranger may send.
    enum class head_judgement : int8_t { not_judged, admitted, refused };
    head_judgement head_credentials = head_judgement::not_judged;
    // The answer's stream is running; its end completes the answer.
    bool streaming_answer = false;

    // A request whose body comes in chunks, while they are decoded: its
    // head (no longer in input, which keeps only bytes not yet decoded)
    // and the body so far. Made at such a head, let go when the request is
    // handed on or refused.
    struct chunked_request;
    std::unique_ptr<chunked_request> chunked_input;

    // A file or WAV stream and the timer of an output hold. Most
    // connections (every held WebSocket among them) never stream nor are
    // held back, so these live apart, made on first use and let go once
    // the connection's answer is complete and nothing of them is running.
    struct occasional_part;
    occasional_part& occasional_state();

private:
    std::unique_ptr<occasional_part> occasional;
    std::unique_ptr<browser_connection> browser_part;
    // The next piece of the running stream; true when something was sent.
    bool send_stream_piece() REQUIRES(ctrl_run_mutex);
    void release_occasional();
};

// Every web-family connection by connection id.
extern std::map<int32_t, http_request>& http_requests;
// The id the next accepted connection takes; never two connections with one
// id, and after the largest int ids start again at 1.
extern int32_t next_connection_id;

// What the web server above this unit does with a connection; the owner
// installs the whole table with install_boundary, ctrl_run_mutex held for
// every call.
struct web_request_duties {
    // One complete request: message is its text from the request line
    // through the body that Content-Length announced; a chunked body comes
    // decoded, behind a head whose Transfer-Encoding gave way to the decoded
    // length. request.headers holds its header block, request.http_version
    // the request line's version.
    // The handler answers with the replies (or with none); once it returns
    // the answer counts as complete, unless it started a stream (send_file,
    // send_wav), whose end completes it, or upgraded the connection. A
    // request queued behind it is handed on only then, and only once the
    // answer's output has been written.
    void (*handle_request)(http_request& request, const str& message) = nullptr;
    // Input of a WebSocket connection: the bytes are in request.input, to
    // be taken into request.ws_input and read as frames; the connection
    // empties request.input afterwards. While unset the bytes are dropped.
    void (*websocket_input)(http_request& request) = nullptr;
    // Input of an LDAP connection: complete messages are taken from
    // request.input. While unset the connection is ended.
    void (*ldap_input)(http_request& request) = nullptr;
    // Tells the domain's other WebSocket clients of the account's state.
    void (*push_user_state)(int32_t user, int32_t domain) = nullptr;
    // Whether the credentials in a request's head (header block only) log
    // somebody in: a script with Basic credentials and no session may then
    // send a body larger than a stranger's. Unset: only a session counts.
    bool (*head_credentials_known)(http_request& request, const str& head) = nullptr;
};
extern web_request_duties web_request_hooks;

// The answer of a web server that serves nothing yet: 503 and close.
void answer_unavailable(http_request& request, const str& message) REQUIRES(ctrl_run_mutex);
extern const char* const unavailable_answer;

// Takes every pending connection off a readable listener, up to the limit of
// setting http_threads (a tenth of it for one source address, at least 16);
// one over the limit is taken off and closed at once.
void http_accept(tcp_tls_socket& listener) REQUIRES(ctrl_run_mutex);
// Connections of that address other than the one of the id given.
int connections_of_source(const str& address, int32_t except) REQUIRES(ctrl_run_mutex);
int source_share(int limit);

// A WEBSERVER log line in the system log and, for a domain above 0, in that
// domain's log.
void log_web(int level, int domain, const str& text);

// Ends a connection and erases it; an unknown id does nothing. The last
// WebSocket of an account that goes pushes the account's state.
void delete_connection(int32_t id) REQUIRES(ctrl_run_mutex);
// Received bytes of a connection.
void on_input(http_request& request, const str& data) REQUIRES(ctrl_run_mutex);
// The connection ends after setting web_timeout seconds without input
// (60 when that is not positive).
void reset_idle_timeout(http_request& request) REQUIRES(ctrl_run_mutex);
void set_streaming_timeout(http_request& request, int seconds) REQUIRES(ctrl_run_mutex);
// Holds the connection's output back for that many seconds (none for 0 or
// less); input is still read. A hold already running that ends later is
// kept: a redirect's short one does not cut short a login's.
void slowdown(http_request& request, int seconds) REQUIRES(ctrl_run_mutex);

// What the answer being built reports may rest on rows and files handed to
// the batch writer: its output is held from now on, until
// answer_after_writes.
void hold_answer_for_writes(http_request& request) REQUIRES(ctrl_run_mutex);
// The answer's writes have all been handed over: its output goes out once
// every write handed over so far is durable (at once when it is already),
// and a request behind it is taken then.
void answer_after_writes(http_request& request) REQUIRES(ctrl_run_mutex);

// Seconds a connection is given for a complete request head: from accept,
// and again from each answer on a kept connection. Received bytes do not
// extend it, so a client that trickles a head it never ends gives its slot
// back; 15 s leaves a slow or lossy link room for a TLS handshake and a head
// with several retransmissions. Tests shorten it.
extern int request_head_seconds;
void arm_request_deadline(http_request& request) REQUIRES(ctrl_run_mutex);
// Arms or re-arms one of the connection's deadlines delay_ns from now (at
// once for 0 or less). Only its latest arming counts, as with a timeout;
// the callbacks run from the control half's timer queue.
void arm_deadline(http_request& request, http_request::deadline& which, int64_t delay_ns)
    REQUIRES(ctrl_run_mutex);

// Streams an open descriptor (taken over), at most length bytes of it (-1:
// to its end), or an audio file converted to 16-bit WAV; false when the file
// cannot be opened. The caller sends the head with the length (for a WAV,
// wav.size()). A file that ends before its length ends the connection once
// the rest is written, since the answer can no longer be completed.
void stream_file(http_request& request, int fd, int64_t length = -1);
bool stream_wav(http_request& request, const str& path);

// Sends a text frame to every WebSocket connection of a super or system
// administrator's session.
void push_websocket_text(const str& payload) REQUIRES(ctrl_run_mutex);

// Fills the main loop's boundary with this unit's accept, watch and serve.
void register_web_connections();
