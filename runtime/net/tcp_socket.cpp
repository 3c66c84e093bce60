// Listeners and stream connections. A listener's record lives while its tcp
// handles or any connection accepted from it live; a connection's record
// holds the output queue and the slice being written.
#include "runtime/net/tcp_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <list>

#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/own_ports.h"
#include "runtime/net/socket_identity.h"
#include "runtime/net/udp_socket.h"

struct tcp::socket_reference {
    int fd = -1;
    uint64_t identity = 0;
    int count = 0;
    int backlog = 0;
    int port = 0;
    str binding;
    bool sip = false;
};

namespace {

// An end point held in place: the address bytes (4 or 16, none for an
// empty address) and the port. Every accepted connection keeps two; as
// ip_port values each address would be a buffer of its own, which a held
// connection carries for its whole life.
struct packed_end_point {
    unsigned char bytes[16] = {};
    uint8_t length = 0;
    uint16_t port = 0;

    void set(const ip_port& end_point)
    {
        const int n = end_point.address.length();
        // Anything but an IPv4 or IPv6 address names no end point a socket
        // can have.
        length = n == 4 || n == 16 ? uint8_t(n) : 0;
        if (length) __builtin_memcpy(bytes, end_point.address.peek_bytes(), length);
        port = uint16_t(end_point.port);
    }
    ip_port get() const { return length ? ip_port(str(bytes, length), port) : ip_port(str(), port); }
    str address() const { return length ? str(bytes, length) : str(); }
    bool address_is(const str& address) const
    {
        return address.length() == length && (length == 0 || __builtin_memcmp(bytes, address.peek_bytes(), length) == 0);
    }
    bool is_ipv6() const { return length == 16; }
    bool zero_address() const
    {
        if (length == 0) return false;
        for (int i = 0; i < length; i++)
            if (bytes[i]) return false;
        return true;
    }
};

}  // namespace

struct tcp::connection::con_ref {
    int fd = -1;
    int count = 0;
    // A list: an empty deque already holds its map and a 512-byte block,
    // which every idle connection would carry.
    std::list<str> queue;
    str buffer;
    // The bytes the queue holds, kept as it changes so that the owner can
    // bound a slow reader's output without walking the list.
    int64_t queued_bytes = 0;
    tcp::socket_reference* listener = nullptr;
    packed_end_point peer;
    packed_end_point local;
    bool sip = false;
    // The peer ended its side: nothing more will be read, though a peer that
    // only half-closed still receives what is written.
    bool peer_closed = false;
    // The local end of a connection this process opened, noted among the
    // process's own (see own_ports.h) until the record goes.
    packed_end_point opened_end;
};

namespace {

constexpr int max_write = 65536;
constexpr int max_read = 32768;

// The longest accept queue the system grants (net.core.somaxconn, read once:
// it belongs to the network namespace, which the process never leaves). A
// flood of connections then waits in the queue instead of making the
// system refuse peers before the owner has had a chance to take them.
int system_max_backlog()
{
    static const int value = [] {
        int found = SOMAXCONN;
        if (FILE* file = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
            int read = 0;
            if (std::fscanf(file, "%d", &read) == 1 && read > 0) found = read;
            std::fclose(file);
        }
        return found;
    }();
    return value;
}

void log_line(int level, const str& text)
{
    log_add_message(log_category::GENERAL, level, 0, text, empty_str);
}

bool wants(int level)
{
    return log_enabled(log_category::GENERAL, level);
}

bool is_zero(const str& address)
{
    if (address.empty()) return false;
    const unsigned char* bytes = address.get_bytes();
    for (int i = 0; i < address.length(); i++) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// Errors after which the same write can simply be tried again later.
bool is_transient(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR || error == ENOBUFS || error == ENOMEM;
}

void drop_listener(tcp::socket_reference* listener)
{
    if (listener == nullptr) return;
    if (--listener->count <= 0) {
        if (listener->identity != 0) forget_own_port(listener->identity);
        if (listener->fd >= 0) ::close(listener->fd);
        delete listener;
    }
}

void set_type_of_service(int fd, bool ipv6, const str& dscp)
{
    int tos = dscp_to_tos(dscp);
    bool set = setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0;
    if (ipv6) set = setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos) == 0;
    if (!set && wants(1)) log_line(1, "TCP: TOS could not be set");
}

}  // namespace

// ---- tcp -----------------------------------------------------------------

tcp::tcp() : ref(new socket_reference)
{
    ref->count = 1;
}

tcp::tcp(const tcp& other) : ref(other.ref)
{
    ref->count++;
}

tcp& tcp::operator=(const tcp& other)
{
    if (this == &other || ref == other.ref) return *this;
    drop_listener(ref);
    ref = other.ref;
    ref->count++;
    return *this;
}

tcp::~tcp()
{
    drop_listener(ref);
}

void tcp::close()
{
    if (ref->identity != 0) forget_own_port(ref->identity);
    if (ref->fd >= 0) ::close(ref->fd);
    ref->fd = -1;
}

bool tcp::bind(int port, bool sip, const str& address)
{
    if (ref->fd >= 0) close();
    int length = address.length();
    bool ipv6 = length == 16;
    const char* family_name = ipv6 ? "TCP(IPv6)" : "TCP(IPv4)";
    if (port < 0 || port > 65535) {
        if (wants(0)) log_line(0, str::sprintf("%s: Illegal port number %d", str::make_arg(str(family_name)), str::make_arg(port)));
        return false;
    }
    // Any other length would have listened on every interface instead.
    if (length != 0 && length != 4 && length != 16) {
        if (wants(0)) {
            log_line(0, str::sprintf("%s: bind address of %d bytes is not an IPv4 or IPv6 address",
                                     str::make_arg(str(family_name)), str::make_arg(length)));
        }
        return false;
    }
    str address_text = address.empty() ? str() : ip_to_text(address, true);
    ref->sip = sip;

    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ref->fd = -1;
        if (wants(0)) log_line(0, ipv6 ? "(IPv6)Could not open socket" : "TCP(IPv4):Could not open socket");
        return false;
    }
    set_nonblocking(fd);
    int on = 1;
    if (ipv6 && is_zero(address)) {
        // Leaves the port free for an IPv4 listener of its own.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    int bound;
    if (ipv6) {
        sockaddr_in6 where;
        ip_port_to_sockaddr6(ip_port(address, port), where);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
    } else {
        sockaddr_in where;
        ip_port_to_sockaddr(ip_port(address, port), where);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
    }
    if (bound != 0) {
        ::close(fd);
        ref->fd = -1;
        if (wants(0)) {
            log_line(0, address_text.empty()
                            ? str::sprintf("%s: Could not bind socket to port %d", str::make_arg(str(family_name)),
                                           str::make_arg(port))
                            : str::sprintf("%s: Could not bind socket to port %d on IP %s",
                                           str::make_arg(str(family_name)), str::make_arg(port),
                                           str::make_arg(address_text)));
        }
        return false;
    }
    if (port == 0) {
        sockaddr_storage actual;
        socklen_t actual_length = sizeof actual;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&actual), &actual_length) == 0) {
            port = sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&actual)).port;
        }
    }
    if (wants(7)) {
        log_line(7, str::sprintf("%s: Opening socket on %s:%d", str::make_arg(str(family_name)),
                                 str::make_arg(address_text), str::make_arg(port)));
    }
    ref->fd = fd;
    ref->identity = new_socket_identity();
    // The backlog belongs to the socket just opened: a rebound record must
    // call listen() again, or its new socket would never accept.
    ref->backlog = 0;
    listen(system_max_backlog());
    ref->port = port;
    ref->binding = address;
    return true;
}

void tcp::mark_own_service()
{
    if (ref->fd >= 0 && ref->identity != 0) note_own_port(ref->identity, true, ref->sip, ref->port);
}

void tcp::listen(int backlog)
{
    if (ref->fd < 0) return;
    if (backlog < 0) backlog = 0;
    if (backlog > system_max_backlog()) backlog = system_max_backlog();
    if (backlog == ref->backlog) return;
    ref->backlog = backlog;
    if (::listen(ref->fd, backlog) != 0) {
        close();
        if (wants(0)) log_line(0, "Could not listen");
    }
}

int tcp::get_port() const
{
    return ref->port;
}

str tcp::get_binding() const
{
    return ref->binding;
}

int tcp::get_socket() const
{
    return ref->fd;
}

uint64_t tcp::get_identity() const
{
    return ref->identity;
}

// ---- tcp::connection -------------------------------------------------------

tcp::connection::connection(const tcp& listener)
{
    accept(listener);
}

tcp::connection::connection(const ip_port& destination, bool sip)
{
    connect(destination, sip);
}

tcp::connection::connection(const connection& other) : ref(other.ref)
{
    if (ref) ref->count++;
}

tcp::connection& tcp::connection::operator=(const connection& other)
{
    if (this == &other || ref == other.ref) return *this;
    close();
    ref = other.ref;
    if (ref) ref->count++;
    return *this;
}

tcp::connection::~connection()
{
    close();
}

void tcp::connection::close()
{
    if (ref == nullptr) return;
    con_ref* record = ref;
    ref = nullptr;
    if (--record->count > 0) return;
    if (record->opened_end.port != 0) forget_opened_connection(record->opened_end.get());
    if (record->fd >= 0) ::close(record->fd);
    record->fd = -1;
    drop_listener(record->listener);
    delete record;
}

void tcp::connection::accept(const tcp& listener)
{
    close();
    ref = new con_ref;
    ref->count = 1;
    ref->listener = listener.ref;
    ref->listener->count++;
    ref->sip = listener.ref->sip;

    int listen_fd = listener.ref->fd;
    if (listen_fd < 0) return;
    sockaddr_storage from{};
    socklen_t from_length = sizeof from;
    int fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&from), &from_length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    ref->fd = fd;
    const ip_port peer = sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&from));
    ref->peer.set(peer);
    int transport = ref->sip ? bw_transport::sip_stream : bw_transport::control;
    if (!bw_valid_source(peer, transport)) {
        if (wants(8)) {
            log_line(8, str::sprintf("Rejecting blacklisted IP address %s",
                                     str::make_arg(ip_to_text(ref->peer.address(), true))));
        }
        ::close(fd);
        ref->fd = -1;
        return;
    }
    // Every send hands the socket whole messages (or a full slice of them),
    // so holding a short tail back until the peer acknowledges gains nothing
    // and, against a peer that delays its acknowledgements, stalls the end
    // of each larger answer by tens of milliseconds.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    get_local();
}

void tcp::connection::connect(const ip_port& destination, bool sip)
{
    close();
    ref = new con_ref;
    ref->count = 1;
    ref->peer.set(destination);
    ref->sip = sip;

    int length = destination.address.length();
    if (length != 4 && length != 16) {
        // No address is no destination (0.0.0.0 would reach this host).
        if (wants(3)) log_line(3, str::sprintf("Could not connect to %s", str::make_arg(ip_port_to_text(destination))));
        return;
    }
    // What this server sends for somebody must never arrive at one of its
    // own services as a request from this host: only SIP reaches its own
    // SIP ports.
    if (const char* refusal = own_stream_port_refusal(destination, sip)) {
        if (wants(2))
            log_line(2, str::sprintf("Refusing to connect to %s: %s", str::make_arg(ip_port_to_text(destination)),
                                     str::make_arg(str(refusal))));
        return;
    }
    bool ipv6 = length == 16;
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (wants(0)) {
            log_line(0, str::sprintf("Could not open a socket for %s", str::make_arg(ip_port_to_text(destination))));
        }
        return;
    }
    set_nonblocking(fd);
    int result;
    if (ipv6) {
        sockaddr_in6 where;
        ip_port_to_sockaddr6(destination, where);
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
    } else {
        sockaddr_in where;
        ip_port_to_sockaddr(destination, where);
        result = ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
    }
    if (result != 0 && errno != EINPROGRESS) {
        if (wants(3)) log_line(3, str::sprintf("Could not connect to %s", str::make_arg(ip_port_to_text(destination))));
        ::close(fd);
        return;
    }
    ref->fd = fd;
    // The system gave the socket its local end with the connect.
    sockaddr_storage local{};
    socklen_t local_length = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_length) == 0) {
        const ip_port end = sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&local));
        if (end.port != 0) {
            ref->opened_end.set(end);
            note_opened_connection(end);
        }
    }
}

str tcp::connection::recv()
{
    if (ref == nullptr || ref->fd < 0 || ref->peer_closed) return str();
    unsigned char data[max_read];
    ssize_t count = ::recv(ref->fd, data, sizeof data, 0);
    if (count > 0) return str(data, int(count));
    if (count == 0) {
        ref->peer_closed = true;
    } else if (!is_transient(errno)) {
        ::close(ref->fd);
        ref->fd = -1;
    }
    return str();
}

bool tcp::connection::send(const str& pdu)
{
    if (ref == nullptr) {
        if (wants(1)) {
            log_line(1, str::sprintf("Could not send via TCP: %d bytes, no connection", str::make_arg(pdu.length())));
        }
        return false;
    }
    if (ref->fd < 0) {
        if (wants(1)) {
            log_line(1, str::sprintf("Could not send via TCP: %d bytes to %s, invalid socket",
                                     str::make_arg(pdu.length()),
                                     str::make_arg(ip_to_text(ref->peer.address(), true))));
        }
        ref->queue.clear();
        ref->queued_bytes = 0;
        ref->buffer.clear();
        return false;
    }
    if (!pdu.empty()) {
        ref->queue.push_back(pdu);
        ref->queued_bytes += pdu.length();
    }
    while (!ref->queue.empty() && ref->buffer.length() < max_write) {
        ref->buffer += ref->queue.front();
        ref->queued_bytes -= ref->queue.front().length();
        ref->queue.pop_front();
    }
    if (ref->buffer.empty()) return true;

    int slice = ref->buffer.length() < max_write ? ref->buffer.length() : max_write;
    // MSG_NOSIGNAL: a peer that is gone must give an error, not kill the
    // process with SIGPIPE.
    ssize_t written = ::send(ref->fd, ref->buffer.get_bytes(), size_t(slice), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (written >= 0) {
        if (written >= ref->buffer.length()) {
            ref->buffer.clear();
        } else {
            ref->buffer = ref->buffer.midstr(int(written));
        }
        return true;
    }
    int error = errno;
    if (is_transient(error)) return true;
    if (wants(5)) {
        log_line(5, str::sprintf("Could not send %d bytes to %s, error code %d", str::make_arg(ref->buffer.length()),
                                 str::make_arg(ip_to_text(ref->peer.address(), true)), str::make_arg(error)));
    }
    // The bytes of this slice may have gone in part: writing the later PDUs
    // after a gap would hand the peer a corrupted stream, so the connection
    // ends here with everything it still held.
    ref->buffer.clear();
    ref->queue.clear();
    ref->queued_bytes = 0;
    ::close(ref->fd);
    ref->fd = -1;
    return false;
}

int64_t tcp::connection::send_file(int file_fd, int64_t count)
{
    if (ref == nullptr || ref->fd < 0) return -2;
    if (!ref->queue.empty() || !ref->buffer.empty() || count <= 0) return -1;
    const ssize_t written = ::sendfile(ref->fd, file_fd, nullptr, size_t(count));
    if (written >= 0) return written;
    const int error = errno;
    if (is_transient(error)) return -1;
    if (wants(5)) {
        log_line(5, str::sprintf("Could not send a file to %s, error code %d",
                                 str::make_arg(ip_to_text(ref->peer.address(), true)), str::make_arg(error)));
    }
    ::close(ref->fd);
    ref->fd = -1;
    return -2;
}

void tcp::connection::append(const str& pdu)
{
    if (ref == nullptr) {
        if (wants(0)) log_line(0, "Could not append PDU because no connection reference available");
        return;
    }
    if (pdu.empty()) return;
    ref->queue.push_back(pdu);
    ref->queued_bytes += pdu.length();
}

bool tcp::connection::output_pending() const
{
    return ref != nullptr && (!ref->queue.empty() || !ref->buffer.empty());
}

int64_t tcp::connection::output_bytes() const
{
    return ref == nullptr ? 0 : ref->queued_bytes + ref->buffer.length();
}

bool tcp::connection::connected() const
{
    return ref != nullptr && ref->fd >= 0 && !ref->peer_closed;
}

int tcp::connection::get_socket() const
{
    return ref ? ref->fd : -1;
}

ip_port tcp::connection::get_peer() const
{
    return ref ? ref->peer.get() : ip_port();
}

bool tcp::connection::peer_address_is(const str& address) const
{
    return ref ? ref->peer.address_is(address) : address.empty();
}

ip_port tcp::connection::get_local()
{
    if (ref == nullptr) return ip_port();
    if (ref->local.port == 0 && ref->fd >= 0) {
        sockaddr_storage where{};
        socklen_t where_length = sizeof where;
        if (getsockname(ref->fd, reinterpret_cast<sockaddr*>(&where), &where_length) == 0) {
            ip_port local = sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&where));
            // An unrouted socket may not know its own address yet; ask again
            // later rather than keep the any address for good.
            if (!is_zero(local.address) || ref->peer.zero_address()) ref->local.set(local);
        }
    }
    return ref->local.get();
}

void tcp::connection::set_linger()
{
    if (ref == nullptr || ref->fd < 0) return;
    linger reset_on_close{};
    reset_on_close.l_onoff = 1;
    reset_on_close.l_linger = 0;
    if (setsockopt(ref->fd, SOL_SOCKET, SO_LINGER, &reset_on_close, sizeof reset_on_close) != 0 && wants(1)) {
        log_line(1, str::sprintf("TCP: SO_LINGER could not be set, code %d", str::make_arg(errno)));
    }
}

void tcp::connection::set_tos(const str& dscp)
{
    if (ref == nullptr || ref->fd < 0) return;
    set_type_of_service(ref->fd, ref->peer.is_ipv6(), dscp);
}
