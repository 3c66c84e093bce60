// The control half's listening sockets: the web and LDAP listeners (kept in
// step with settings ip_http_port, ip_https_port, ip_ldap_port and
// ip_ldaps_port by a run every 120 seconds) and the SNMP and TFTP datagram
// sockets, which the main loop watches; plus the look-ups that tell which
// port a listener has and which web address to give.
#pragma once
#include <vector>

#include "runtime/net/tcp_socket.h"
#include "runtime/sync/half_mutexes.h"

class udp;
class timeout;

// Every open HTTP, HTTPS, LDAP and LDAPS listener, new ones appended at the
// end. Only sockets the main loop can watch are kept. ctrl_run_mutex held.
extern std::vector<tcp_tls_socket>& web_listeners;
// The SNMP and TFTP sockets, one per bind address, in the order opened.
extern std::vector<udp>& snmp_sockets;
extern std::vector<udp>& tftp_sockets;

// Service numbers of tcp_tls_socket::service.
constexpr int web_service = 0;
constexpr int ldap_service = 3;

// The address bytes and port of a bind address. A port outside 1 to 65535
// (or not a number) becomes 443 with tls, else 80, with a log line.
ip_port parse_http_port(const str& bind_address, bool tls);

// Brings the four web and LDAP services in line with their settings and runs
// itself again in 120 s (replacing a pending run).
void http_set_port() REQUIRES(ctrl_run_mutex);
// The handle of that next run on the control timer queue.
extern timeout& http_port_timer;
// Brings the listeners of one service (this tls flag and service number) in
// line with one port list; other services are left alone.
void http_set_port2(const str& port_list, bool tls, int service);
// Publishes the listeners for get_http_port2 after web_listeners changed
// other than through http_set_port2.
void web_listeners_changed();
// Open the sockets of settings ip_snmp_port and ip_tftp_port; a text already applied is not
// applied again. The TFTP port is published for get_tftp_port2.
void open_snmp_port();
void open_tftp_port();
// Publishes the TFTP sockets for get_tftp_port2 after tftp_sockets changed
// other than through open_tftp_port.
void tftp_sockets_changed();
// The port, in decimal, of the first TFTP server socket, for the engine
// half (plug-and-play answers name it); empty when the TFTP server has no
// socket.
str get_tftp_port2();

// The port, in decimal, of the first web (or LDAP) listener with this tls
// flag bound to an address of the same family as address (4 or 16 bytes);
// empty when there is none.
str get_http_port(bool tls, const str& address) REQUIRES(ctrl_run_mutex);
str get_ldap_port(bool tls, const str& address) REQUIRES(ctrl_run_mutex);
// The same look-up as get_http_port for the engine half, which does not hold
// ctrl_run_mutex: it reads a copy published under a lock of its own.
str get_http_port2(bool tls, const str& address);

// Whether a stream connection to the target would reach one of this
// server's own listening ports (web, LDAP, SIP over TCP or TLS) on an
// address of this host. The clients refuse such a target: a request they
// send on an administrator's or a user's behalf would arrive from the
// server's own address, which its faces may trust. A port outside 1 to
// 65535 counts as one: nothing reads it so, and a socket would take only
// its low 16 bits.
bool own_listening_port(const ip_port& target) REQUIRES(ctrl_run_mutex);

// The own web address a peer should use, without a scheme: the local
// address toward the peer (or "localhost") and, when the web listener of
// that kind is not on its default port (443 or 80), ":port".
str http_identity(const str& peer_address, bool tls);
