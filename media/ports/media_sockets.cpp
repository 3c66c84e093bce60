// Choosing and binding the RTP/RTCP port pair of a media port.
#include "media/ports/media_sockets.h"

#include "core/text/random.h"
#include "media/ports/call_port.h"
#include "media/ports/rtp_thread.h"
#include "media/ports/port_setup.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/mutex.h"

namespace {

bool bind_addresses_read GUARDED_BY(srv_run_mutex) = false;
str bind_address4 GUARDED_BY(srv_run_mutex);
str bind_address6 GUARDED_BY(srv_run_mutex);

str bind_address(setting which, int length) REQUIRES(srv_run_mutex)
{
    const str text = srv_read_registry(which);
    if (!text.empty()) {
        const str address = parse_ip_address(text);
        if (address.length() == length) return address;
    }
    return str(static_cast<unsigned char>(0), length);
}

void read_bind_addresses() REQUIRES(srv_run_mutex)
{
    if (bind_addresses_read) return;
    bind_address4 = bind_address(setting::port_bind4, 4);
    bind_address6 = bind_address(setting::port_bind6, 16);
    bind_addresses_read = true;
}

// Binds one family's pair; the handles close what they held first.
bool bind_pair(udp& rtp, udp& rtcp, int port, const str& address)
{
    return rtp.bind(port, address, false) && rtcp.bind(port + 1, address, false);
}

}  // namespace

const str& rtp_bind_address4()
{
    read_bind_addresses();
    return bind_address4;
}

const str& rtp_bind_address6()
{
    read_bind_addresses();
    return bind_address6;
}

void forget_rtp_bind_addresses()
{
    bind_addresses_read = false;
}

int random_rtp_port(int begin, int end)
{
    if (begin == 0) begin = srv_read_registry(setting::port_begin).to_int();
    if (end == 0) end = srv_read_registry(setting::port_end).to_int();
    if (begin == 0) begin = default_rtp_port_begin;
    if (end == 0) end = default_rtp_port_end;
    if (begin >= end) {
        begin = default_rtp_port_begin;
        end = default_rtp_port_end;
    }
    // 64-bit: a range given as negative numbers must not overflow here.
    const int64_t span = int64_t(end) - int64_t(begin);
    const int64_t port = int64_t(begin) + int64_t(random_int()) % span;
    return static_cast<int>(port & ~int64_t(1));
}

void allocate_ports(call_port& port)
{
    srv_run_mutex.must_own("allocate_ports", 0);
    if (port.rtp_port != 0) return;
    read_bind_addresses();
    for (int attempt = 0; attempt < socket_attempts; attempt++) {
        const int number = random_rtp_port(port.port_begin, port.port_end);
        bool bound = true;
        if (ipv4_enabled) bound = bind_pair(port.rtp_socket4, port.rtcp_socket4, number, bind_address4);
        if (bound && ipv6_enabled) bound = bind_pair(port.rtp_socket6, port.rtcp_socket6, number, bind_address6);
        if (!bound) continue;
        if (ipv4_enabled) {
            port.rtp_socket4.set_tos(port.tos);
            port.rtcp_socket4.set_tos(port.tos);
        }
        if (ipv6_enabled) {
            port.rtp_socket6.set_tos(port.tos);
            port.rtcp_socket6.set_tos(port.tos);
        }
        port.rtp_port = number;
        media_sockets_changed(port.index);
        return;
    }
    // Nothing half-bound stays open until the next try.
    port.rtp_socket4.close();
    port.rtcp_socket4.close();
    port.rtp_socket6.close();
    port.rtcp_socket6.close();
    log_port(port, log_category::MEDIA, 1, str("Could not allocate sockets!"));
}
