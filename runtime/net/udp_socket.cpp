// The datagram socket: binding (IPv4, IPv6, broadcast), one datagram per read
// or a batch of them,
// one datagram per send, DSCP marking and IPv4 multicast. Never waits: the
// owning thread reads only what its poller reported readable.
#include "runtime/net/udp_socket.h"

#include <time.h>

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/string/decimal.h"
#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/own_ports.h"
#include "runtime/net/socket_identity.h"

struct udp::socket_reference {
    int fd = -1;
    uint64_t identity = 0;
    int count = 0;
    bool ipv6 = false;
    bool report_unreachable = false;
    ip_port destination;
    ip_port local;
};

namespace {

constexpr int max_datagram = 65536;
// Sends of one datagram past the refusals handed to it.
constexpr int send_attempts = 16;

bool is_open(int fd)
{
    return fd >= 0;
}

void log_line(int level, const str& text)
{
    log_add_message(log_category::GENERAL, level, 0, text, empty_str);
}

bool wants(int level)
{
    return log_enabled(log_category::GENERAL, level);
}

bool is_ipv6_any(const str& address)
{
    if (address.length() != 16) return false;
    const unsigned char* bytes = address.get_bytes();
    for (int i = 0; i < 16; i++) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

}  // namespace

udp::udp() : ref(new socket_reference)
{
    ref->count = 1;
}

udp::udp(const udp& other)
{
    if (is_open(other.ref->fd)) {
        ref = other.ref;
        ref->count++;
    } else {
        ref = new socket_reference;
        ref->count = 1;
    }
}

udp& udp::operator=(const udp& other)
{
    if (this == &other || ref == other.ref) return *this;
    release();
    if (is_open(other.ref->fd)) {
        ref = other.ref;
        ref->count++;
    } else {
        ref = new socket_reference;
        ref->count = 1;
    }
    return *this;
}

udp::~udp()
{
    release();
}

void udp::release()
{
    if (--ref->count <= 0) {
        if (ref->identity != 0) forget_own_port(ref->identity);
        if (is_open(ref->fd)) ::close(ref->fd);
        delete ref;
    }
    ref = nullptr;
}

void udp::reset()
{
    release();
    ref = new socket_reference;
    ref->count = 1;
}

void udp::close()
{
    if (ref->identity != 0) forget_own_port(ref->identity);
    if (is_open(ref->fd)) ::close(ref->fd);
    ref->fd = -1;
    ref->destination.clear();
    ref->local.clear();
    ref->ipv6 = false;
}

bool udp::bind(int port, const str& address, bool log_failures)
{
    if (port < 0 || port > 65535) {
        if (wants(0)) log_line(0, "UDP: Illegal port number");
        return false;
    }
    if (is_open(ref->fd)) close();
    int length = address.length();
    // An address of any other length would have bound the any address and
    // so listened on every interface the administrator meant to keep out.
    if (length != 0 && length != 4 && length != 16) {
        if (wants(0)) {
            log_line(0, str::sprintf("UDP: bind address of %d bytes is not an IPv4 or IPv6 address",
                                     str::make_arg(length)));
        }
        return false;
    }
    str address_text = address.empty() ? str() : ip_to_text(address, true);
    ref->ipv6 = length == 16;
    const char* family_name = ref->ipv6 ? "UDP(IPv6)" : "UDP(IPv4)";

    int fd = socket(ref->ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        ref->fd = -1;
        if (wants(0)) log_line(0, str::sprintf("%s: Could not open socket", str::make_arg(str(family_name))));
        return false;
    }
    set_nonblocking(fd);

    int bound;
    if (ref->ipv6) {
        sockaddr_in6 where;
        ip_port_to_sockaddr6(ip_port(address, port), where);
        if (is_ipv6_any(address)) {
            // Leaves the port free for an IPv4 socket of its own.
            int on = 1;
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        }
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
    } else {
        sockaddr_in where;
        ip_port_to_sockaddr(ip_port(address, port), where);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
    }
    if (bound != 0) {
        int error = errno;
        if (log_failures && wants(0)) {
            if (ref->ipv6) {
                log_line(0, address_text.empty()
                                ? str::sprintf("UDP(IPv6): bind() to port %d failed (errno=%d)",
                                               str::make_arg(port), str::make_arg(error))
                                : str::sprintf("UDP(IPv6): bind() to port %s:%d failed (errno=%d)",
                                               str::make_arg(address_text), str::make_arg(port),
                                               str::make_arg(error)));
            } else {
                log_line(0, address_text.empty()
                                ? str::sprintf("UDP(IPv4): bind() to port %d failed", str::make_arg(port))
                                : str::sprintf("UDP(IPv4): bind() to port %s:%d failed",
                                               str::make_arg(address_text), str::make_arg(port)));
            }
        }
        ::close(fd);
        ref->fd = -1;
        return false;
    }

    ref->fd = fd;
    ref->identity = new_socket_identity();
    ref->local = ip_port(address, port);
    int level = log_failures ? 7 : 9;
    if (port == 0) {
        if (wants(level)) {
            log_line(level, str::sprintf("%s: Opening socket on %s", str::make_arg(str(family_name)),
                                         str::make_arg(address_text)));
        }
        sockaddr_storage actual;
        socklen_t actual_length = sizeof actual;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&actual), &actual_length) != 0) return false;
        ref->local.port = sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&actual)).port;
        return true;
    }
    if (wants(level)) {
        log_line(level, str::sprintf("%s: Opening socket on %s:%d", str::make_arg(str(family_name)),
                                     str::make_arg(address_text), str::make_arg(port)));
    }
    return true;
}

bool udp::bind_broadcast(int port)
{
    if (port < 0 || port > 65535) {
        if (wants(0)) log_line(0, "UDP: Illegal port number");
        return false;
    }
    if (is_open(ref->fd)) close();
    ref->ipv6 = false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        ref->fd = -1;
        if (wants(0)) log_line(0, "UDP(IPv4): Could not open broadcast socket");
        return false;
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    set_nonblocking(fd);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(uint16_t(port));
    where.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        if (wants(0)) {
            log_line(0, str::sprintf("UDP(IPv4): bind() to broadcast port %d failed", str::make_arg(port)));
        }
        ::close(fd);
        ref->fd = -1;
        return false;
    }
    ref->fd = fd;
    ref->identity = new_socket_identity();
    ref->local = ip_port(str(0, 0, 0, 0), port);
    if (wants(7)) log_line(7, str::sprintf("UDP(IPv4): Opening broadcast socket on %d", str::make_arg(port)));
    return true;
}

int udp::set_receive_buffer(int bytes)
{
    if (!is_open(ref->fd) || bytes <= 0) return 0;
    if (setsockopt(ref->fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
        setsockopt(ref->fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    int got = 0;
    socklen_t size = sizeof got;
    if (getsockopt(ref->fd, SOL_SOCKET, SO_RCVBUF, &got, &size) != 0) return 0;
    return got / 2;
}

void udp::report_unreachable()
{
    if (!is_open(ref->fd)) return;
    int on = 1;
    int result = ref->ipv6 ? setsockopt(ref->fd, IPPROTO_IPV6, IPV6_RECVERR, &on, sizeof on)
                           : setsockopt(ref->fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    ref->report_unreachable = result == 0;
}

namespace {

// One entry of the socket's error queue, false when none is left. An
// unconnected socket learns of a refusal only this way; while an entry stays
// queued the socket polls as failed, however often its datagrams are read.
// destination: the destination of the datagram that an ICMP error (or the
// system itself) refused, empty when the entry names none; error: the
// entry's error number.
bool read_error_entry(int fd, ip_port& destination, int& error_number)
{
    destination.clear();
    error_number = 0;
    sockaddr_storage offender{};
    unsigned char control[512];
    unsigned char payload[1];
    iovec part{payload, sizeof payload};
    msghdr header{};
    header.msg_name = &offender;
    header.msg_namelen = sizeof offender;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    if (recvmsg(fd, &header, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) return false;
    bool refused = false;
    for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr; item = CMSG_NXTHDR(&header, item)) {
        bool error_record = (item->cmsg_level == IPPROTO_IP && item->cmsg_type == IP_RECVERR) ||
                            (item->cmsg_level == IPPROTO_IPV6 && item->cmsg_type == IPV6_RECVERR);
        if (!error_record) continue;
        sock_extended_err error{};
        std::memcpy(&error, CMSG_DATA(item), sizeof error);
        refused = error.ee_origin == SO_EE_ORIGIN_ICMP || error.ee_origin == SO_EE_ORIGIN_ICMP6 ||
                  error.ee_origin == SO_EE_ORIGIN_LOCAL;
        error_number = int(error.ee_errno);
    }
    if (refused && (offender.ss_family == AF_INET || offender.ss_family == AF_INET6))
        destination = sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&offender));
    return true;
}

void log_read_error(int error, const ip_port& source)
{
    if (!wants(5)) return;
    str where = ip_port_to_text(source);
    const char* format = nullptr;
    switch (error) {
    case EBADF: format = "UDP: recvfrom %s returns EBADF"; break;
    case ECONNREFUSED: format = "UDP: recvfrom returns ECONNREFUSED %s"; break;
    case ENOTCONN: format = "UDP: recvfrom %s returns ENOTCONN"; break;
    case ENOTSOCK: format = "UDP: recvfrom %s returns ENOTSOCK"; break;
    case EAGAIN: format = "UDP: recvfrom %s returns EAGAIN"; break;
    case EINTR: format = "UDP: recvfrom %s returns EINTR"; break;
    case EFAULT: format = "UDP: recvfrom %s returns EFAULT"; break;
    case EINVAL: format = "UDP: recvfrom %s returns EINVAL"; break;
    case ENOENT: format = "UDP: recvfrom %s returns ENOENT"; break;
    default: break;
    }
    log_line(5, format ? str::sprintf(format, str::make_arg(where))
                       : str::sprintf("UDP: recvfrom %s returns error %d", str::make_arg(where),
                                      str::make_arg(error)));
}

// A send error that may be an earlier datagram's refusal, handed to this
// send because the socket reports refusals.
bool pending_refusal(int error)
{
    return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH || error == EHOSTDOWN;
}

}  // namespace

bool udp::try_recv(str& data, ip_port& source)
{
    unsigned char buffer[max_datagram];
    return receive(data, source, buffer, max_datagram, true);
}

void udp::recv(str& data, ip_port& source)
{
    unsigned char buffer[max_datagram];
    recv_from(data, source, buffer, max_datagram);
}

void udp::recv_from(str& data, ip_port& source, unsigned char* buffer, int size)
{
    receive(data, source, buffer, size, false);
}

bool udp::receive(str& data, ip_port& source, unsigned char* buffer, int size, bool quiet_when_empty)
{
    if (size < 0) size = 0;
    sockaddr_storage from{};
    socklen_t expected = ref->ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    socklen_t from_length = expected;
    ssize_t count = recvfrom(ref->fd, buffer, size_t(size), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                             &from_length);
    int error = errno;
    if (from_length != expected) {
        if (wants(0)) log_line(0, str::sprintf("UDP: from size = %d", str::make_arg(int(from_length))));
        source.clear();
    } else {
        source = sockaddr_to_ip_port(reinterpret_cast<sockaddr*>(&from));
    }
    if (count < 0) {
        data.clear();
        if (quiet_when_empty && (error == EAGAIN || error == EWOULDBLOCK)) {
            source.clear();
            return false;
        }
        report_read_error(error, source);
        return true;
    }
    if (count == 0) {
        data.clear();
        return true;
    }
    data = str(buffer, int(count));
    return true;
}

void udp::report_read_error(int error, ip_port& source)
{
    // A failed read names no sender; only a refusal names the destination.
    source.clear();
    int queued_error = 0;
    // A refusal that names its destination is the reader's to report: a
    // burst of them must not write a line each here.
    if (ref->report_unreachable && error != EBADF && read_error_entry(ref->fd, source, queued_error) &&
        !source.address.empty()) {
        return;
    }
    log_read_error(error, source);
}

void udp::take_error_queue(udp_batch& batch, int room)
{
    while (batch.size() < room) {
        ip_port destination;
        int error = 0;
        if (!read_error_entry(ref->fd, destination, error)) return;
        // An entry that names no destination is still taken: left queued it
        // would keep the socket polling as failed. One that names it is the
        // reader's to report, so that a burst is not a line per datagram.
        if (destination.address.empty()) log_read_error(error, destination);
        batch.datagrams.emplace_back();
        batch.sources.push_back(destination);
    }
}

struct udp_batch::buffers {
    // Left uninitialised: only what datagrams fill is ever touched.
    std::unique_ptr<unsigned char[]> bytes;
    std::vector<mmsghdr> headers;
    std::vector<iovec> vectors;
    std::vector<sockaddr_storage> addresses;
};

udp_batch::udp_batch(int capacity) : held(std::make_unique<buffers>())
{
    if (capacity < 1) capacity = 1;
    // Untouched pages of the buffers cost no memory: a datagram fills only
    // what it needs of its slot.
    held->bytes.reset(new unsigned char[size_t(capacity) * max_datagram]);
    held->headers.resize(size_t(capacity));
    held->vectors.resize(size_t(capacity));
    held->addresses.resize(size_t(capacity));
    datagrams.reserve(size_t(capacity));
    sources.reserve(size_t(capacity));
}

udp_batch::~udp_batch() = default;

int udp_batch::capacity() const
{
    return int(held->headers.size());
}

int udp_batch::size() const
{
    return int(datagrams.size());
}

const str& udp_batch::data(int index) const
{
    return datagrams[size_t(index)];
}

const ip_port& udp_batch::source(int index) const
{
    return sources[size_t(index)];
}

void udp::try_recv_batch(udp_batch& batch, int limit, bool polled_failed)
{
    batch.datagrams.clear();
    batch.sources.clear();
    udp_batch::buffers& held = *batch.held;
    const int count = limit < batch.capacity() ? (limit < 1 ? 1 : limit) : batch.capacity();
    const socklen_t expected = ref->ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    for (int i = 0; i < count; i++) {
        held.vectors[size_t(i)] = {held.bytes.get() + size_t(i) * max_datagram, max_datagram};
        msghdr& header = held.headers[size_t(i)].msg_hdr;
        header = {};
        header.msg_name = &held.addresses[size_t(i)];
        header.msg_namelen = expected;
        header.msg_iov = &held.vectors[size_t(i)];
        header.msg_iovlen = 1;
        held.headers[size_t(i)].msg_len = 0;
    }
    const int taken = recvmmsg(ref->fd, held.headers.data(), unsigned(count), MSG_DONTWAIT, nullptr);
    if (taken < 0) {
        const int error = errno;
        const bool nothing_waits = error == EAGAIN || error == EWOULDBLOCK;
        if (ref->report_unreachable && error != EBADF && (polled_failed || !nothing_waits)) {
            // A read error here is the first queued refusal; the queue names
            // it and every one after it.
            take_error_queue(batch, count);
            if (batch.size() > 0) return;
        }
        if (nothing_waits) return;
        const ip_port no_source;
        log_read_error(error, no_source);
        batch.datagrams.emplace_back();
        batch.sources.push_back(no_source);
        return;
    }
    for (int i = 0; i < taken; i++) {
        const msghdr& header = held.headers[size_t(i)].msg_hdr;
        ip_port source;
        if (header.msg_namelen == expected) {
            source = sockaddr_to_ip_port(reinterpret_cast<const sockaddr*>(&held.addresses[size_t(i)]));
        } else if (wants(0)) {
            log_line(0, str::sprintf("UDP: from size = %d", str::make_arg(int(header.msg_namelen))));
        }
        const unsigned length = held.headers[size_t(i)].msg_len;
        batch.datagrams.push_back(length == 0 ? str() : str(held.vectors[size_t(i)].iov_base, int(length)));
        batch.sources.push_back(source);
    }
}

bool udp::set(const ip_port& destination)
{
    ref->destination = destination;
    return true;
}

bool udp::send(const str& text)
{
    if (text.empty()) return false;
    return send_bytes(text.get_bytes(), text.length());
}

bool udp::send(const str& text, int length)
{
    if (text.empty()) return false;
    if (length > text.length()) length = text.length();
    return send_bytes(text.get_bytes(), length);
}

bool udp::send_bytes(const void* bytes, int length)
{
    const ip_port& to = ref->destination;
    if (to.port == 0 || length < 0) return false;
    sockaddr_storage where{};
    socklen_t where_length;
    if (to.address.length() == 16) {
        ip_port_to_sockaddr6(to, reinterpret_cast<sockaddr_in6&>(where));
        where_length = sizeof(sockaddr_in6);
    } else if (to.address.length() == 4) {
        ip_port_to_sockaddr(to, reinterpret_cast<sockaddr_in&>(where));
        where_length = sizeof(sockaddr_in);
    } else {
        // No address is no destination: 0.0.0.0 would reach this host itself.
        return false;
    }
    ssize_t sent = sendto(ref->fd, bytes, size_t(length), 0, reinterpret_cast<sockaddr*>(&where), where_length);
    // The refusal stays queued for the reader; this send only cleared it.
    // While a reader drains a burst of refusals, each entry it takes hands
    // the next one to the socket again, so a send may meet several in a
    // row: it tries a few times rather than lose an answer to a stranger's
    // closed ports.
    for (int attempt = 0; sent < 0 && ref->report_unreachable && pending_refusal(errno) && attempt < send_attempts;
         attempt++)
        sent = sendto(ref->fd, bytes, size_t(length), 0, reinterpret_cast<sockaddr*>(&where), where_length);
    return sent == ssize_t(length);
}

void udp::set_tos(const str& dscp)
{
    int tos = dscp_to_tos(dscp);
    bool set = setsockopt(ref->fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) == 0;
    // IP_TOS marks only IPv4 packets; an IPv6 socket carries the same byte as
    // its traffic class.
    if (ref->ipv6) set = setsockopt(ref->fd, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos) == 0;
    if (!set && wants(1)) log_line(1, "UDP: TOS could not be set");
}

void udp::set_multicast_ttl(int value)
{
    if (value < 0) value = 0;
    if (value > 255) value = 255;
    if (ref->ipv6) {
        setsockopt(ref->fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &value, sizeof value);
    } else {
        unsigned char ttl = static_cast<unsigned char>(value);
        setsockopt(ref->fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    }
}

void udp::join_multicast(const str& group, const str& interface_address)
{
    bool joined = false;
    if (group.length() == 4 && (interface_address.empty() || interface_address.length() == 4)) {
        ip_mreq request{};
        std::memcpy(&request.imr_multiaddr, group.get_bytes(), 4);
        if (interface_address.empty()) {
            request.imr_interface.s_addr = htonl(INADDR_ANY);
        } else {
            std::memcpy(&request.imr_interface, interface_address.get_bytes(), 4);
        }
        joined = setsockopt(ref->fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
    }
    if (!joined) {
        if (wants(0)) {
            log_line(0, str::sprintf("Could not join multicast group %s", str::make_arg(ip_to_text(group, true))));
        }
    } else if (wants(8)) {
        log_line(8, str::sprintf("Joined multicast group %s", str::make_arg(ip_to_text(group, true))));
    }
}

const ip_port& udp::get_local() const
{
    return is_open(ref->fd) ? ref->local : ip_port::empty_value();
}

int udp::get_port() const
{
    return is_open(ref->fd) ? ref->local.port : 0;
}

int udp::get_socket() const
{
    return ref->fd;
}

void udp::mark_own_service()
{
    if (is_open(ref->fd) && ref->identity != 0) note_own_port(ref->identity, false, false, get_port());
}

uint64_t udp::get_identity() const
{
    return ref->identity;
}

bool udp::open() const
{
    return is_open(ref->fd);
}

bool udp::ipv6() const
{
    return ref->ipv6;
}

int dscp_to_tos(const str& dscp)
{
    int64_t tos = 0;
    int length = dscp.length();
    if (dscp.is_number()) {
        // Parsed here with saturation: a long digit string must not wrap
        // round into some other class.
        const char* p = dscp.get_chars();
        const char* stop = p + length;
        while (p < stop && (*p == ' ' || *p == '\t')) p++;
        bool negative = p < stop && *p == '-';
        if (negative) p++;
        tos = int64_t(read_decimal(p, int(stop - p), 1000).value);
        if (negative) tos = -tos;
    } else if (length == 3 && dscp.leftstr(2).equals_nocase("cs")) {
        tos = int64_t(dscp[2] - '0') * 32;
    } else if (length == 4 && dscp.leftstr(2).equals_nocase("af")) {
        tos = int64_t(dscp[2] - '0') * 32 + int64_t(dscp[3] - '0') * 8;
    } else if (dscp.equals_nocase("ef")) {
        tos = 184;
    }
    if (tos < 0) tos = 0;
    if (tos > 224) tos = 224;
    return int(tos);
}
