// The SIP thread. It waits on every SIP UDP socket, listener, stream
// connection and the two DNS client sockets through one poller, and serves
// what is ready; other threads that change the SIP tables wake it at once.
// It also runs sip_thread_queue, the engine's timers.
#pragma once
#include <atomic>
#include <cstdint>
#include <set>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class ip_port;
class udp;
struct tcp_tls_socket;

// The engine's DNS client sockets; a socket that was not bound is not watched.
extern udp& dns_client_udp4;
extern udp& dns_client_udp6;

// What the SIP thread hands to parts of the engine that own the outcome.
// Each is installed by its owner; while null the event is only logged where
// a log line is due.
struct sip_thread_functions {
    // A destination refused a packet or a connection (transport text, peer).
    void (*connection_refused)(const str& transport, const ip_port& peer) = nullptr;
    // A STUN binding response on a SIP UDP socket, for the trunks that sent
    // the matching request.
    void (*stun_response)(const str& datagram) = nullptr;
    // Registrations received over a connection that closed: find gives true
    // (and the registration's domain) when the Call-ID is registered; expired
    // ends it as if it had run out.
    bool (*find_registration)(const str& call_id, int& domain) = nullptr;
    void (*registration_expired)(const str& call_id) = nullptr;
};
extern sip_thread_functions sip_thread_hooks;

// Wakes the running SIP loop's poller; nothing when no loop runs.
void wake_sip_loop();

// Binds the DNS client sockets (ports chosen by the system) for the enabled
// address families; the resolver's queries leave through send_dns_packet.
void open_sip_dns_sockets();
// One DNS query to the destination, on the client socket of its family.
void send_dns_packet(const ip_port& destination, const str& packet);
// Registers send_dns_packet as the resolver's way out (dns_sender_hooks of
// runtime/dns/dns_resolver.h).
void register_dns_sender();

// Takes every connection waiting on a ready listener (up to a bound per
// pass) and enters each that the limits allow: the connection limit
// (sip_threads), a tenth of it per source address (at least four), and
// sip_rate new connections per second per source address. The others are
// closed at once, so that no peer waits in the backlog behind them. False
// when an accept failed for want of descriptors or memory: the caller then
// rests the listeners a moment.
bool accept_sip_connections(const tcp_tls_socket& listener) REQUIRES(srv_run_mutex);
// Forgets how many connections each source opened lately (tests start
// afresh with it).
void forget_source_paces() REQUIRES(srv_run_mutex);
// Feeds one read of the connection of that key (empty: the peer closed or
// the read failed). True when the connection is finished and must be erased.
bool handle_sip_socket_input(const str& key, const str& data) REQUIRES(srv_run_mutex);
// Ends the registrations of those Call-IDs (a copy of a connection's set).
void expire_connection_registrations(const std::set<str>& call_ids);

// The SIP thread's loop until stop turns true (checked after every pass);
// takes srv_run_mutex and keeps it except while waiting. Each pass also runs
// the due entries of sip_thread_queue (a bounded number), and the loop's
// wait ends when the next entry comes due.
void run_sip_loop(const std::atomic<bool>& stop) EXCLUDES(srv_run_mutex);
// Sets stop and wakes the loop. Takes srv_run_mutex for the wake, so the
// caller must not hold it while it then waits for the loop to end.
void stop_sip_loop(std::atomic<bool>& stop) EXCLUDES(srv_run_mutex);

// The SIP thread's body; it never returns. It first opens the DNS client
// sockets. It lives in sip_thread_main.cpp, an object of its own, so that a
// program links it only when it calls it.
[[noreturn]] void run_morvek_sip();
