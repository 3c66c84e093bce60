// The engine's SIP interfaces: the UDP sockets and the TCP/TLS listeners that
// settings ip_sip_udp_port, ip_sip_tcp_port and ip_sip_tls_port ask for,
// opened by sip_set_port and re-checked every two minutes. The SIP thread watches them; the local identity and the
// senders pick among them by name.
#pragma once
#include <cstdint>
#include <map>

#include "core/string/str.h"
#include "runtime/net/tcp_socket.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/half_mutexes.h"

// Socket name ("udp:1", "udp:2", ...) to socket, in str order (udp:10 before
// udp:2): every "first suitable socket" choice follows this order.
extern std::map<str, udp>& sip_sockets;
// Listener name ("1", "2", ...) to listener and TLS flag.
extern std::map<str, tcp_tls_socket>& sip_listeners;

// Opens whatever the three port settings ask for and is not open yet, then
// runs itself again in 120 s on sip_thread_queue. Nothing at all when the
// three settings are empty.
void sip_set_port() REQUIRES(srv_run_mutex);
// The TCP (tls false) or TLS listeners of one port setting; sip makes their
// connections subject to the SIP access list.
void sip_set_port2(const str& port_setting, bool sip, bool tls) REQUIRES(srv_run_mutex);
// Empties both tables, forgets the pending re-run and starts the names at 1
// again. For an orderly stop and for tests; the running engine never closes a
// SIP port.
void sip_close_ports() REQUIRES(srv_run_mutex);

// Counts every change of the set of SIP descriptors (a socket, listener or
// connection added or removed), so that the SIP thread sees when its poller
// must be brought in line with the tables.
extern uint64_t sip_tables_generation GUARDED_BY(srv_run_mutex);
// Ends the SIP thread's wait at once: wake_sip_loop (sip_thread.h), which
// tests may replace to count the wake-ups. Called after every table change
// and whenever a connection is left with output to write, from any engine
// thread holding srv_run_mutex.
extern void (*sip_thread_wake)();
// Bumps sip_tables_generation and wakes the SIP thread.
void sip_tables_changed() REQUIRES(srv_run_mutex);
