// udp: the system's one datagram socket (SIP over UDP, RTP/RTCP, DNS client,
// SNMP, SNTP, TFTP, DHCP monitor, syslog). Non-blocking, IPv4 or IPv6; copies
// of a handle share one socket, its destination and its local address.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/net/ip_port.h"

// Buffers for reading several datagrams in one system call, kept between
// reads so that a loop serving a busy socket reuses them; what one read
// took stays readable until the next.
class udp_batch {
public:
    explicit udp_batch(int capacity);
    ~udp_batch();
    udp_batch(const udp_batch&) = delete;
    udp_batch& operator=(const udp_batch&) = delete;

    int capacity() const;
    int size() const;
    // Empty data with a source: that destination refused an earlier send;
    // empty data without one: a read error (logged).
    const str& data(int index) const;
    const ip_port& source(int index) const;

private:
    friend class udp;
    struct buffers;
    std::unique_ptr<buffers> held;
    std::vector<str> datagrams;
    std::vector<ip_port> sources;
};

class udp {
public:
    // The shared record of one socket; handles count their holders in it.
    struct socket_reference;

    udp();
    udp(const udp& other);
    udp& operator=(const udp& other);
    ~udp();

    // address: 4 or 16 bytes, or empty for the IPv4 any address. Port 0 lets
    // the system choose; get_port then tells it. Any other address length is
    // refused with a log line rather than bound to the any address.
    bool bind(int port, const str& address, bool log_failures);
    // IPv4 any address with SO_BROADCAST (the DHCP monitor).
    bool bind_broadcast(int port);
    void close();
    // Lets go of the shared socket and starts a new closed one.
    void reset();

    // Asks for a receive queue of that many bytes: datagrams of a burst then
    // wait for the reader instead of being dropped. The system holds a plain
    // request to its own maximum (net.core.rmem_max), so a process allowed to
    // (CAP_NET_ADMIN) asks past it. Gives the bytes the socket got, as asked
    // for (the system reports twice that, counting its bookkeeping); 0 when
    // the socket is closed or the size could not be read.
    int set_receive_buffer(int bytes);
    // Asks the system to report destinations that refused an earlier send
    // (ICMP port or host unreachable) on this socket's reads.
    void report_unreachable();

    // One datagram; empty data when nothing was there (or an empty datagram).
    // Empty data with a source: with report_unreachable on, that destination
    // refused an earlier send.
    void recv(str& data, ip_port& source);
    // recv of what waits now; false, without a read error logged, when
    // nothing does: for a loop that takes every queued datagram.
    bool try_recv(str& data, ip_port& source);
    void recv_from(str& data, ip_port& source, unsigned char* buffer, int size);
    // What waits now, up to limit datagrams (and the batch's capacity), in
    // one read; the batch's size tells how many, 0 when nothing waits. A read
    // error ends the batch with one entry of empty data, as recv reports it.
    // With report_unreachable on, the refusals queued on the socket come as
    // entries of empty data naming each refusing destination, for the reader
    // to report (they are not logged here): after a read error, and, when the poller reported the socket
    // failed (polled_failed), once no datagram waits. A queued refusal keeps
    // the socket polling as failed while a plain read finds nothing, so a
    // loop that reads until the batch comes back empty leaves it quiet.
    void try_recv_batch(udp_batch& batch, int limit, bool polled_failed = false);

    bool set(const ip_port& destination);
    // With report_unreachable on, a send that fails as an earlier datagram's
    // refusal is tried again (a few times, while a reader drains a burst):
    // the system hands a pending refusal to the next send on the socket,
    // whatever its destination, and clears it.
    bool send(const str& text);
    // The first length bytes of text (bounded by its length).
    bool send(const str& text, int length);
    bool send_bytes(const void* bytes, int length);

    // DSCP text: a number (the byte itself), "cs0".."cs7", "afXY" or "ef".
    void set_tos(const str& dscp);
    void set_multicast_ttl(int value);
    // IPv4 groups only; interface empty for the any address.
    void join_multicast(const str& group, const str& interface_address);

    const ip_port& get_local() const;
    int get_port() const;
    // Notes the bound socket as one of the server's own services that speak
    // no SIP (TFTP, SNMP, SNTP, DHCP): no SIP datagram is sent to its port on
    // this host (see own_ports.h). A close or a new bind forgets it.
    void mark_own_service();
    int get_socket() const;
    // Tells this socket from any other the process opened on the same
    // descriptor number (see socket_identity.h); 0 before the first bind.
    uint64_t get_identity() const;
    bool open() const;
    bool ipv6() const;

private:
    void release();
    // One read; with quiet_when_empty, false and no log line when nothing
    // waits, else true.
    bool receive(str& data, ip_port& source, unsigned char* buffer, int size, bool quiet_when_empty);
    // The source of a failed read (a refusing destination, or none) and its
    // log line.
    void report_read_error(int error, ip_port& source);
    // Entries of the socket's error queue into the batch, until it holds
    // room entries or the queue is empty.
    void take_error_queue(udp_batch& batch, int room);

    socket_reference* ref;
};

// The type-of-service byte of a DSCP text, 0 to 224.
int dscp_to_tos(const str& dscp);
