// sip_connection: one SIP stream connection (TCP or TLS), accepted by the SIP
// thread or opened by the engine, kept in sip_connections under its key (the
// peer as "a.b.c.d:port" or "[v6]:port"). It frames the byte stream into SIP
// and STUN messages, writes without blocking and is dropped when idle.
#pragma once
#include <map>
#include <memory>
#include <set>

#include "core/string/str.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/tcp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/timer/timeout.h"

// Where received SIP messages go: the socket name (a connection key or a UDP
// socket's name), the message, its source, the transport text ("udp", "tcp",
// "tls") and the WebRTC flag: the intake's handle_sip_packet, which tests may
// replace to see what the stream code delivers.
using sip_packet_function = void (*)(const str& socket_name, const str& packet, const ip_port& source,
                                     const str& transport, bool webrtc);
extern sip_packet_function sip_packet_receiver;

// The TLS layer of TLS connections, reached through these functions: the
// TLS binding's (sip_tls_binding.cpp), which tests may replace with a fake
// TLS. An endpoint is whatever the binding keeps per connection. While create
// is null, TLS connections cannot carry anything and end at their first
// bytes.
struct sip_tls_endpoint;
struct sip_tls_functions {
    // A fresh endpoint; server true for a connection a peer opened to us.
    sip_tls_endpoint* (*create)(bool server) = nullptr;
    void (*release)(sip_tls_endpoint* endpoint) = nullptr;
    // Takes bytes from the peer; gives the application data decoded so far.
    str (*receive)(sip_tls_endpoint* endpoint, const str& bytes) = nullptr;
    // Queues application data (empty: nothing new) and gives every byte that
    // is now to be written, handshake and alerts included.
    str (*send)(sip_tls_endpoint* endpoint, const str& text) = nullptr;
    // The endpoint ended for good: a fatal alert, or a peer certificate that
    // failed the check. Such a connection is closed.
    bool (*failed)(sip_tls_endpoint* endpoint) = nullptr;
    // Readies a client endpoint for the connection the engine opens: the
    // names the server's certificate may carry (the second may be empty),
    // the text its log lines name the connection by, the certificate check
    // on. The first send then gives the ClientHello.
    void (*start_client)(sip_tls_endpoint* endpoint, const str& peer_name, const str& alt_peer_name,
                         const str& description) = nullptr;
};
extern sip_tls_functions sip_tls;

// Longest run of received bytes that may wait for the end of its message;
// a peer that sends more is disconnected.
constexpr int max_unframed_bytes = 65536;

class sip_connection {
public:
    // Key and buffer empty, plain (no TLS), drop time-out 8 seconds.
    explicit sip_connection(const tcp::connection& handle);
    // Copies everything except the drop time-out (8 again) and the drop
    // timer (idle): a connection is built, copied into the table, and the
    // entry is armed there.
    sip_connection(const sip_connection& other);
    sip_connection& operator=(const sip_connection&) = delete;
    ~sip_connection();

    // Makes this a TLS connection with a fresh endpoint of that role.
    void start_tls(bool server);

    // Writes a text (through TLS on a TLS connection); an empty text writes
    // out what is queued. False when the connection ended.
    bool send(const str& text) REQUIRES(srv_run_mutex);
    // Queues bytes and writes as much as the socket takes without blocking.
    bool send_raw(const str& bytes);
    // Queues bytes without writing (a connect still in progress).
    void append_raw(const str& bytes);

    // Read bytes as they came off the socket, in: the application data, out.
    // On a TLS connection the TLS layer's answer (handshake, alerts) is
    // written at once. The bytes of a plain connection pass unchanged.
    str take_wire_bytes(const str& bytes);
    // The TLS layer failed for good (see sip_tls_functions::failed), or the
    // connection is marked TLS while no TLS layer is installed.
    bool tls_failed() const;

    // Arms the idle drop: drop_sip(key) after drop_timeout seconds, counted
    // from this call. Nothing when drop_timeout is 0 or less.
    void schedule_drop();
    // Appends application bytes and delivers every complete message, in
    // order, to sip_packet_receiver; STUN messages go to handle_stun. A read
    // that completes a message (or STUN message) re-arms the idle drop before
    // anything is delivered; bytes that complete nothing (keep-alive blanks,
    // the start of a message) do not, so a peer that trickles a message it
    // never ends is dropped all the same. False
    // when the stream cannot go on: more than max_unframed_bytes wait for a
    // message end, a header block never ends within the bound, or a
    // Content-Length is unreadable. The caller then closes the connection.
    bool handle_input(const str& data) REQUIRES(srv_run_mutex);
    // One STUN message from the stream: a binding request is answered with
    // the peer's address, any other type is logged and consumed.
    void handle_stun(const str& message) REQUIRES(srv_run_mutex);

    str key;
    // Application bytes received and not yet framed.
    str input;
    bool tls_flag = false;
    // Accepted on one of our listeners (not opened by the engine): such
    // connections count towards their source address's share of the table.
    bool opened_by_peer = false;
    // Shared by the copies of one connection; null on a plain connection.
    std::shared_ptr<sip_tls_endpoint> tls_endpoint;
    tcp::connection connection;
    // Seconds without received data before the connection is dropped.
    int drop_timeout = 8;
    timeout drop_timer;
    // Call-IDs of the registrations that came over this connection.
    std::set<str> registrations;
    // Blanks, CR and LF received ahead of a message are sent back: set for
    // a registration that keeps an outbound flow.
    bool echo_keep_alive = false;
};

// Connection key to connection; an insertion never replaces an entry.
extern std::map<str, sip_connection>& sip_connections;

// Enters a connection under its key. A handle without a socket (a refused
// peer, a connect that failed at once) is not entered: the result is null.
// When the key is taken, the table keeps the entry it has and that entry is
// the result. The SIP thread is told of a new entry.
sip_connection* insert_sip_connection(const sip_connection& connection) REQUIRES(srv_run_mutex);
// The entry of that key, or null.
sip_connection* find_sip_connection(const str& key);
// The drop timer's action: erases the entry (the socket closes with its last
// handle).
void drop_sip(const str& key) REQUIRES(srv_run_mutex);
// Entries of sip_connections (srv_run_mutex held), and live sip_connection
// objects (read without lock), for the memory report.
int sip_connections_size();
int sip_connection_objects_size();
