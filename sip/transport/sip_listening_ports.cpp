// Opening the SIP ports: one UDP socket per bind address of setting
// ip_sip_udp_port, one listener per bind address of settings ip_sip_tcp_port
// and ip_sip_tls_port. Sockets are only added; a bind that fails is tried again by the next two-minute run.
#include "sip/transport/sip_listening_ports.h"

#include <cstdint>
#include <vector>

#include "core/string/decimal.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/net/bind_address.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"
#include "sip/transport/sip_thread.h"

std::map<str, udp>& sip_sockets = *new std::map<str, udp>;
std::map<str, tcp_tls_socket>& sip_listeners = *new std::map<str, tcp_tls_socket>;
uint64_t sip_tables_generation = 0;
void (*sip_thread_wake)() = wake_sip_loop;

namespace {

// Bytes of received datagrams a SIP UDP socket may hold (the system caps it
// at its own maximum unless the process may pass it).
constexpr int sip_udp_receive_buffer = 4 << 20;

// The names are never reused, not even those of entries that failed.
int next_udp_name = 1;
int next_listener_name = 1;

// Never destroyed: a process ending while the re-run is pending must not
// touch a queue that is already gone.
timeout& rerun_timer()
{
    static timeout* handle = new timeout;
    return *handle;
}

// The SIP port multicast group (RFC 3261 §18.1.1, sip.mcast.net).
const str sip_multicast_group(224, 0, 1, 75);

void log_general(int level, const str& text)
{
    log_add_message(log_category::GENERAL, level, 0, text, empty_str);
}

// A decimal port after optional blanks and sign, up to the first other byte;
// 0 without a digit. Read in 64 bits and held within the int range, so that
// a huge number cannot wrap into a valid port.
int read_port_number(const str& text)
{
    const unsigned char* p = text.peek_bytes();
    int n = text.length();
    int i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t')) i++;
    bool negative = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) negative = p[i++] == '-';
    const decimal_run digits = read_decimal(p + i, n - i, INT32_MAX);
    const int64_t value = digits.over ? INT32_MAX : int64_t(digits.value);
    return int(negative ? -value : value);
}

// One "address/port" entry of bind_addresses. False when the address part is
// no IP address literal (a host name cannot be bound).
bool split_bind_entry(const str& entry, str& address, str& address_text, int& port)
{
    int slash = entry.find(slash_str);
    address_text = slash < 0 ? str() : entry.leftstr(slash);
    port = read_port_number(slash < 0 ? entry : entry.midstr(slash + 1));
    address = is_host_name(address_text) ? str() : parse_ip_address(address_text);
    return !address.empty();
}

void open_udp_entry(const str& entry, const str& tos) REQUIRES(srv_run_mutex)
{
    str address, address_text;
    int port;
    bool literal = split_bind_entry(entry, address, address_text, port);
    if (port < 1 || port > 65535) {
        if (log_enabled(log_category::GENERAL, 0)) {
            log_general(0, str::sprintf("SIP: UDP port number %d is invalid, taking %d instead", str::make_arg(port),
                                        str::make_arg(5060)));
        }
        port = 5060;
    }
    if (!literal) {
        if (log_enabled(log_category::GENERAL, 0)) {
            log_general(0, str::sprintf("Could not open UDP port %s:%d for SIP", str::make_arg(address_text),
                                        str::make_arg(port)));
        }
        return;
    }
    for (auto& [name, socket] : sip_sockets) {
        if (socket.get_port() == port && socket.get_local().address == address) return;
    }
    str name = str("udp:") + str(next_udp_name++, 0);
    udp& socket = sip_sockets[name];
    if (socket.bind(port, address, true)) {
        socket.set_tos(tos);
        // Refusals of earlier sends move pending requests on to their next target.
        socket.report_unreachable();
        // A burst (phones re-registering after a power cut) waits in the
        // socket while the SIP thread is busy, instead of being dropped.
        const int got = socket.set_receive_buffer(sip_udp_receive_buffer);
        // A smaller buffer overflows after a shorter stall of the SIP thread:
        // the administrator learns what the system granted.
        const int level = got < sip_udp_receive_buffer ? 2 : 5;
        if (log_enabled(log_category::GENERAL, level)) {
            log_general(level, str::sprintf("SIP: UDP port %s:%d has a receive buffer of %d KB (asked for %d KB%S)",
                                            str::make_arg(ip_to_text(address, true)), str::make_arg(port),
                                            str::make_arg(got / 1024), str::make_arg(sip_udp_receive_buffer / 1024),
                                            str::make_arg(got < sip_udp_receive_buffer
                                                              ? "; the system caps it at net.core.rmem_max"
                                                              : "")));
        }
        if (address.length() != 16 && srv_read_registry(setting::multicast) != "false") {
            socket.join_multicast(sip_multicast_group, address);
        }
    } else if (log_enabled(log_category::GENERAL, 0)) {
        log_general(0, str::sprintf("Could not open UDP port %s:%d for SIP", str::make_arg(ip_to_text(address, true)),
                                    str::make_arg(port)));
    }
    // A closed socket has descriptor -1, so a failed bind leaves no entry.
    if (socket.get_socket() < 0) {
        sip_sockets.erase(name);
        return;
    }
    sip_tables_changed();
}

}  // namespace

void sip_tables_changed()
{
    sip_tables_generation++;
    if (sip_thread_wake) sip_thread_wake();
}

void sip_set_port()
{
    srv_run_mutex.must_own();
    str udp_setting = srv_read_registry(setting::ip_sip_udp_port);
    str tcp_setting = srv_read_registry(setting::ip_sip_tcp_port);
    str tls_setting = srv_read_registry(setting::ip_sip_tls_port);
    if (udp_setting.empty() && tcp_setting.empty() && tls_setting.empty()) return;

    std::vector<str> entries;
    bind_addresses(udp_setting, entries);
    str tos = srv_read_registry(setting::tos_sip);
    for (const str& entry : entries) open_udp_entry(entry, tos);

    sip_set_port2(tcp_setting, true, false);
    sip_set_port2(tls_setting, true, true);
    rerun_timer().callback(sip_thread_queue, rtimestamp::s2ticks(120), callback_argument(sip_set_port));
}

void sip_set_port2(const str& port_setting, bool sip, bool tls)
{
    std::vector<str> entries;
    bind_addresses(port_setting, entries);
    for (const str& entry : entries) {
        str address, address_text;
        int port;
        bool literal = split_bind_entry(entry, address, address_text, port);
        if (port < 1 || port > 65535) {
            int replacement = 5060 | (tls ? 1 : 0);
            if (log_enabled(log_category::GENERAL, 0)) {
                log_general(0, str::sprintf("SIP: Port number %d is invalid, taking %d instead", str::make_arg(port),
                                            str::make_arg(replacement)));
            }
            port = replacement;
        }
        if (!literal) {
            if (log_enabled(log_category::GENERAL, 0)) {
                log_general(0, str::sprintf("Could not open TCP port %d for SIP", str::make_arg(port)));
            }
            continue;
        }
        bool open = false;
        for (auto& [name, listener] : sip_listeners) {
            if (listener.tls == tls && listener.listener.get_port() == port &&
                listener.listener.get_binding() == address) {
                open = true;
                break;
            }
        }
        if (open) continue;
        str name(next_listener_name++, 0);
        tcp_tls_socket& listener = sip_listeners[name];
        listener.tls = tls;
        if (!listener.listener.bind(port, sip, address) && log_enabled(log_category::GENERAL, 0)) {
            log_general(0, str::sprintf("Could not open TCP port %d for SIP", str::make_arg(port)));
        }
        if (listener.listener.get_socket() < 0) {
            sip_listeners.erase(name);
            continue;
        }
        listener.listener.mark_own_service();
        sip_tables_changed();
    }
}

void sip_close_ports()
{
    rerun_timer().clear();
    bool had_any = !sip_sockets.empty() || !sip_listeners.empty();
    sip_sockets.clear();
    sip_listeners.clear();
    next_udp_name = 1;
    next_listener_name = 1;
    if (had_any) sip_tables_changed();
}
