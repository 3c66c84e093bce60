// Opening and re-checking the listening sockets of the control half. The web
// and LDAP listeners follow their settings through a run of http_set_port
// every 120 seconds on the control timer queue; the SNMP and TFTP sockets are
// opened once at start-up.
#include "server/listening_ports.h"

#include <atomic>
#include <cstring>
#include <sys/socket.h>
#include <netinet/in.h>

#include "core/string/decimal.h"
#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/net/bind_address.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/net/own_ports.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"
#include "server/run_server.h"
#include "server/settings.h"

namespace {

constexpr int recheck_seconds = 120;

// A port text read as a number is capped here, so that any digit string
// stays an int and still reads as out of range.
constexpr int64_t port_read_cap = 2147483647;

void log_general(int level, const str& text)
{
    if (log_enabled(log_category::GENERAL, level)) log_add_message(log_category::GENERAL, level, 0, text, empty_str);
}

// The decimal value of a port text; 0 when it is not a number.
int port_value(const str& text)
{
    if (!text.is_number()) return 0;
    const str digits = text.trim(whitespace_str);
    const bool negative = digits[0] == '-';
    const int sign = negative ? 1 : 0;
    const decimal_run run = read_decimal(digits.peek_bytes() + sign, digits.length() - sign, port_read_cap);
    const int64_t value = run.over ? port_read_cap : int64_t(run.value);
    return int(negative ? -value : value);
}

bool valid_port(int port)
{
    return port > 0 && port <= 65535;
}

// The part of a bind address before its last '/', and the part after it.
void split_bind_address(const str& bind_address, str& address_text, str& port_text)
{
    const int slash = bind_address.rfind("/");
    if (slash < 0) {
        address_text = str();
        port_text = bind_address;
        return;
    }
    address_text = bind_address.leftstr(slash);
    port_text = bind_address.midstr(slash + 1);
}

// What the engine half may read without ctrl_run_mutex: the web listeners'
// kind, family and port, republished after every change of the list.
struct published_port {
    bool tls;
    int service;
    int address_length;
    int port;
};

constinit lasting_mutex published_ports_storage;
mutex& published_ports_mutex = published_ports_storage.m;
std::vector<published_port>& published_ports = *new std::vector<published_port>;
// The first TFTP socket's port; 0 while there is none.
constinit std::atomic<int> published_tftp_port{0};

}  // namespace

void web_listeners_changed()
{
    std::vector<published_port> copy;
    copy.reserve(web_listeners.size());
    for (const tcp_tls_socket& entry : web_listeners)
        copy.push_back({entry.tls, entry.service, entry.listener.get_binding().length(), entry.listener.get_port()});
    mutex_guard guard(published_ports_mutex);
    published_ports.swap(copy);
}

namespace {

str first_port(bool tls, int service, const str& address)
{
    for (const tcp_tls_socket& entry : web_listeners) {
        if (entry.service != service || entry.tls != tls) continue;
        if (entry.listener.get_binding().length() != address.length()) continue;
        return str(entry.listener.get_port(), 1);
    }
    return str();
}

bool same_listener(const tcp_tls_socket& entry, bool tls, int service, const ip_port& where)
{
    return entry.service == service && entry.tls == tls && entry.listener.get_port() == where.port &&
           entry.listener.get_binding() == where.address;
}

// The UDP counterpart of http_set_port2 for SNMP and TFTP: the service's
// name in its messages, its fallback port and the text it last applied.
struct datagram_service {
    const char* name;
    setting which;
    int fallback_port;
    std::vector<udp>& sockets;
    str applied;
};

void open_datagram_ports(datagram_service& service)
{
    const str text = ctrl_read_registry(service.which);
    if (text == service.applied) return;
    service.applied = text;
    service.sockets.clear();
    std::vector<str> addresses;
    bind_addresses(text, addresses);
    for (const str& bind_address : addresses) {
        str address_text, port_text;
        split_bind_address(bind_address, address_text, port_text);
        const str address = parse_ip_address(address_text);
        int port = port_value(port_text);
        if (!valid_port(port)) {
            log_general(0, str::sprintf("%s: Port number %d is invalid, taking %d instead",
                                        str::make_arg(str(service.name)), str::make_arg(port),
                                        str::make_arg(service.fallback_port)));
            port = service.fallback_port;
        }
        service.sockets.emplace_back();
        udp& socket = service.sockets.back();
        // A host entry that is no address literal parses to no bytes; it
        // must not fall back to the any address.
        const bool bound = address.length() == 4 || address.length() == 16 ? socket.bind(port, address, true) : false;
        if (!bound) {
            log_general(0, str::sprintf("Could not open UDP port %d for %s", str::make_arg(port),
                                        str::make_arg(str(service.name))));
        }
        if (socket.get_socket() < 0) service.sockets.pop_back();
        else socket.mark_own_service();
    }
    wake_run_server();
}

}  // namespace

timeout& http_port_timer = *new timeout;

std::vector<tcp_tls_socket>& web_listeners = *new std::vector<tcp_tls_socket>;
std::vector<udp>& snmp_sockets = *new std::vector<udp>;
std::vector<udp>& tftp_sockets = *new std::vector<udp>;

ip_port parse_http_port(const str& bind_address, bool tls)
{
    str address_text, port_text;
    split_bind_address(bind_address, address_text, port_text);
    int port = port_value(port_text);
    if (!valid_port(port)) {
        const int taken = tls ? 443 : 80;
        log_general(0, str::sprintf("HTTP: Port number %d is invalid, taking %d instead", str::make_arg(port),
                                    str::make_arg(taken)));
        port = taken;
    }
    return ip_port(parse_ip_address(address_text), port);
}

void http_set_port()
{
    ctrl_run_mutex.must_own();
    const str http = ctrl_read_registry(setting::ip_http_port);
    const str https = ctrl_read_registry(setting::ip_https_port);
    const str ldap = ctrl_read_registry(setting::ip_ldap_port);
    const str ldaps = ctrl_read_registry(setting::ip_ldaps_port);
    if (http.empty() && https.empty()) log_general(0, str("Web access(HTTP/HTTPS) to the PBX is not available"));
    if (ldap.empty()) log_general(1, str("LDAP to the PBX is not available"));
    http_set_port2(http, false, web_service);
    http_set_port2(https, true, web_service);
    http_set_port2(ldap, false, ldap_service);
    http_set_port2(ldaps, true, ldap_service);
    http_port_timer.callback(http_thread_queue, rtimestamp::s2ticks(recheck_seconds), callback_argument(http_set_port));
}

void http_set_port2(const str& port_list, bool tls, int service)
{
    ctrl_run_mutex.must_own();
    std::vector<str> addresses;
    bind_addresses(port_list, addresses);
    // Each entry is parsed once per run, so an invalid one is reported once.
    std::vector<ip_port> wanted;
    wanted.reserve(addresses.size());
    for (const str& bind_address : addresses) wanted.push_back(parse_http_port(bind_address, tls));

    bool changed = false;
    for (size_t i = 0; i < web_listeners.size();) {
        const tcp_tls_socket& entry = web_listeners[i];
        bool kept = entry.service != service || entry.tls != tls;
        for (size_t w = 0; !kept && w < wanted.size(); w++) kept = same_listener(entry, tls, service, wanted[w]);
        if (kept) {
            i++;
            continue;
        }
        log_general(0, str::sprintf("Removing TCP port %d", str::make_arg(entry.listener.get_port())));
        web_listeners.erase(web_listeners.begin() + long(i));
        changed = true;
    }

    for (const ip_port& where : wanted) {
        bool open = false;
        for (const tcp_tls_socket& entry : web_listeners) open = open || same_listener(entry, tls, service, where);
        if (open) continue;
        web_listeners.push_back(tcp_tls_socket{tcp(), tls, service});
        tcp_tls_socket& entry = web_listeners.back();
        // An address that is neither IPv4 nor IPv6 (a malformed literal)
        // would otherwise listen on every IPv4 address.
        const bool bound = where.address.length() == 4 || where.address.length() == 16
                               ? entry.listener.bind(where.port, false, where.address)
                               : false;
        if (!bound) log_general(0, str::sprintf("Could not open TCP port %d", str::make_arg(where.port)));
        if (entry.listener.get_socket() < 0) {
            web_listeners.pop_back();
            continue;
        }
        entry.listener.mark_own_service();
        changed = true;
    }
    if (changed) {
        web_listeners_changed();
        // The timer thread runs this while the main loop waits: a new
        // listener must be watched now, not at the loop's next time-out.
        wake_run_server();
    }
}

void open_snmp_port()
{
    static datagram_service& snmp = *new datagram_service{"SNMP", setting::ip_snmp_port, 161, snmp_sockets, str()};
    open_datagram_ports(snmp);
}

void open_tftp_port()
{
    static datagram_service& tftp = *new datagram_service{"TFTP", setting::ip_tftp_port, 69, tftp_sockets, str()};
    open_datagram_ports(tftp);
    tftp_sockets_changed();
}

void tftp_sockets_changed()
{
    published_tftp_port.store(tftp_sockets.empty() ? 0 : tftp_sockets.front().get_port(), std::memory_order_relaxed);
}

str get_tftp_port2()
{
    const int port = published_tftp_port.load(std::memory_order_relaxed);
    return port == 0 ? str() : str(port, 1);
}

str get_http_port(bool tls, const str& address)
{
    ctrl_run_mutex.must_own();
    return first_port(tls, web_service, address);
}

str get_ldap_port(bool tls, const str& address)
{
    ctrl_run_mutex.must_own();
    return first_port(tls, ldap_service, address);
}

str get_http_port2(bool tls, const str& address)
{
    int port = 0;
    {
        mutex_guard guard(published_ports_mutex);
        for (const published_port& entry : published_ports) {
            if (entry.service == web_service && entry.tls == tls && entry.address_length == address.length()) {
                port = entry.port;
                break;
            }
        }
    }
    return port == 0 ? str() : str(port, 1);
}

str http_identity(const str& peer_address, bool tls)
{
    ctrl_run_mutex.must_own();
    const int default_port = tls ? 443 : 80;
    int port = 0;
    for (const tcp_tls_socket& entry : web_listeners)
        if (entry.service == web_service && entry.tls == tls) port = entry.listener.get_port();
    // No listener of that kind: name the default port rather than ":0",
    // which no link could use.
    if (port == 0) port = default_port;
    const str local = get_ip_adr(peer_address);
    str host;
    if (local.length() == 4) host = ip_to_text(local, false);
    else if (local.length() == 16) host = ip_to_text(local, true);
    else host = str("localhost");
    if (port == default_port) return host;
    return host + ":" + str(port, 1);
}

bool own_listening_port(const ip_port& target)
{
    ctrl_run_mutex.must_own();
    if (target.port < 1 || target.port > 65535) return true;
    bool listened = false;
    for (const tcp_tls_socket& entry : web_listeners) listened = listened || entry.listener.get_port() == target.port;
    // The SIP stream listeners belong to the engine half; their settings
    // name them.
    for (setting which : {setting::ip_sip_tcp_port, setting::ip_sip_tls_port}) {
        std::vector<str> addresses;
        bind_addresses(ctrl_read_registry(which), addresses);
        for (const str& bind_address : addresses) {
            str address_text, port_text;
            split_bind_address(bind_address, address_text, port_text);
            listened = listened || port_value(port_text) == target.port;
        }
    }
    return listened && host_address(target.address);
}
