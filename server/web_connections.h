// The connections of the web ports: accepted by the main loop (with the
// address lists' check), TLS on the TLS listeners, bounded request heads and
// idle times. The pages are not served yet, so every request is answered
// "503 Service Unavailable" and the connection closed; LDAP connections are
// closed.
#pragma once
#include <cstdint>
#include <map>

#include "runtime/net/tcp_socket.h"
#include "runtime/timer/timeout.h"

class tls;

class http_request {
public:
    http_request() = default;
    ~http_request();
    http_request(const http_request&) = delete;
    http_request& operator=(const http_request&) = delete;

    // Accepts the listener's pending connection (refused sources are closed
    // by the socket layer, leaving no descriptor).
    void accept(const tcp_tls_socket& listener);
    // Opens the server side of TLS for a connection on a TLS listener, with
    // session caching on; request_certificate asks the client for one.
    void start_tls(bool request_certificate);
    // The socket is writable and no output is queued: sends the next piece of
    // what is being streamed; true when something was sent.
    bool on_writable();
    // Something besides queued output wants the socket's writability.
    bool streaming() const { return file_fd >= 0 || end_pending; }

    int32_t connection_id = 0;
    tcp::connection socket;
    // Copied from the listener: TLS, and 0 web or 3 LDAP.
    bool use_tls = false;
    int protocol = 0;
    // The TLS session of a TLS connection (owned), null otherwise.
    tls* session = nullptr;
    // Output held back while set; the loop still reads.
    bool suspended = false;
    // A plain file being streamed, -1 for none.
    int file_fd = -1;
    // The answer is queued; once it is written the write side is shut.
    bool end_pending = false;
    bool answered = false;
    timeout idle_timer;
    // Ends the connection unless a complete request head has come by then
    // (see arm_request_deadline).
    timeout request_deadline;
    // The request so far, up to its blank line (bounded).
    str request_text;
};

// Every web-family connection by connection id. ctrl_run_mutex held.
extern std::map<int32_t, http_request>& http_requests;

// Ends a connection and erases it; an unknown id does nothing.
void delete_connection(int32_t id);
// Received bytes of a connection.
void on_input(http_request& request, const str& data);
// The connection ends after setting web_timeout seconds without input
// (60 when that is not positive).
void reset_idle_timeout(http_request& request);
void set_streaming_timeout(http_request& request, int seconds);

// Seconds a connection is given for a complete request head: from accept,
// and again from each answer, as a connection kept open waits for its next
// request. Received bytes do not extend it, so a client that trickles a head
// it never ends gives its slot back; 15 s leaves a slow or lossy link room
// for a TLS handshake and a head with several retransmissions. Tests shorten
// it.
extern int request_head_seconds;
// Arms (or re-arms) the deadline: request_head_seconds from now.
void arm_request_deadline(http_request& request);

// The answer every web request gets.
extern const char* const unavailable_answer;
