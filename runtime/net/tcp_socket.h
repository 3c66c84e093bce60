// tcp: listening sockets shared by reference counting, and tcp::connection,
// one stream connection (accepted or opened) with an output queue written as
// the socket accepts it. Non-blocking throughout; the owner's poller drives it.
#pragma once
#include <cstdint>

#include "runtime/net/ip_port.h"

class tcp {
public:
    struct socket_reference;

    class connection {
    public:
        struct con_ref;

        connection() = default;
        // Accepts the listener's next pending connection.
        explicit connection(const tcp& listener);
        // Opens a connection that completes in the background.
        connection(const ip_port& destination, bool sip);
        connection(const connection& other);
        // Drops its own connection, then shares the other's.
        connection& operator=(const connection& other);
        ~connection();

        void accept(const tcp& listener);
        void connect(const ip_port& destination, bool sip);
        // At most 32768 bytes. An empty result while connected() stays true
        // means nothing to read yet; the peer's close or a hard error closes
        // the descriptor, so connected() turns false.
        str recv();
        // Queues a non-empty PDU and writes once, at most 65536 bytes; an
        // empty PDU only flushes. A partial write keeps the rest in order; a
        // hard error ends the connection (false, nothing more is written).
        bool send(const str& pdu);
        // Writes up to count bytes of an open file from its current position
        // straight to the socket, once, when nothing else waits to be
        // written: the bytes written, 0 at the file's end, -1 when nothing
        // could go now (queued output, a full socket) and -2 after a hard
        // error, which ends the connection as send does.
        int64_t send_file(int file_fd, int64_t count);
        // Queues without writing.
        void append(const str& pdu);
        void close();

        bool output_pending() const;
        // The bytes queued or in the slice being written, not yet taken by
        // the socket.
        int64_t output_bytes() const;
        bool connected() const;
        int get_socket() const;
        ip_port get_peer() const;
        // Whether the peer's address is that one (byte-exact, as ip_port
        // compares), without making an ip_port: for counting a source's
        // connections among many.
        bool peer_address_is(const str& address) const;
        ip_port get_local();
        // Closing then resets the connection instead of the orderly end.
        void set_linger();
        void set_tos(const str& dscp);

    private:
        con_ref* ref = nullptr;
    };

    tcp();
    tcp(const tcp& other);
    tcp& operator=(const tcp& other);
    ~tcp();

    // address: 16 bytes for IPv6, 4 bytes or empty for IPv4 (empty is the any
    // address). Port 0 lets the system choose; get_port then tells it. The
    // socket listens with the longest backlog the system allows.
    bool bind(int port, bool sip, const str& address);
    // Clamped to 0 and the system's largest backlog; listen() runs only when
    // the value changes.
    void listen(int backlog);
    void close();
    int get_port() const;
    // Notes the bound listener as one of the server's own services (SIP's
    // when bound for SIP): no connection the process opens reaches its port
    // on this host unless both are SIP's (see own_ports.h). A close or a new
    // bind forgets it.
    void mark_own_service();
    str get_binding() const;
    int get_socket() const;
    // Tells this socket from any other the process opened on the same
    // descriptor number (see socket_identity.h); 0 before the first bind.
    uint64_t get_identity() const;

private:
    socket_reference* ref;
};

// One listening socket of the web server: the listener, whether its
// connections run TLS, and its service (0 HTTP/HTTPS, 3 LDAP).
struct tcp_tls_socket {
    tcp listener;
    bool tls = false;
    int service = 0;
};
