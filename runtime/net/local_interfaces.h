// What the system knows of the host's network: the interfaces with their IPv4
// addresses and hardware addresses, the explicit routes of setting ip_routing_list, the
// public address, the DNS servers and search domain, and which local address
// to write into what is sent towards a destination (get_ip_adr).
#pragma once
#include <map>
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/thread_annotations.h"

class mutex;

// Process-wide switches of the two address families, both on until the
// command line (--ipv4, --ipv6) or the start-up probe turns one off.
extern bool ipv4_enabled;
extern bool ipv6_enabled;

// Guards every container of this unit; taken after a half's mutex.
extern mutex& ip_mutex;

// Where update_resolv_conf reads the host's resolver settings; tests point it
// at a file of their own.
extern const char* resolv_conf_path;

// Reads the interfaces, the routes and the resolver file.
void init_ip() REQUIRES(ctrl_run_mutex);
// Rebuilds the routes from setting ip_routing_list without forgetting cached choices.
void init_explicit_routing() REQUIRES(ctrl_run_mutex, ip_mutex);
// Rebuilds the routes from the text ("address/mask/local" entries separated
// by blanks; an IPv6 mask is a prefix length; local "public" is the public
// address) and forgets every cached choice. Always true.
bool update_ip_routing_list(const str& text);
// The public address (raw bytes) learned from outside, empty for none; a
// change rebuilds the routes.
void set_public_ip(const str& address) REQUIRES(ctrl_run_mutex);
void reset_ip_adr_cache();
// Read without the lock, for the memory report.
int ip_adr_cache_size();

// The local address (raw bytes) to use towards the destination (raw bytes):
// a cached choice, else the first explicit route that matches, else what the
// system would bind for a datagram to it. Empty when there is no route.
str get_ip_adr(const str& destination);
// The cached or explicitly routed local address, else default_address (which
// is not cached). An empty or any-address destination gives the default.
str get_ip_replacement(const str& destination, const str& default_address);
// The local address (raw bytes) an entry of setting ip_routing_list names
// for the destination; empty when no entry matches. The system's own
// routing is not asked.
str get_explicit_route(const str& destination);

// Interface name to dotted IPv4 address, after a new scan.
std::map<str, str> get_system_ip_addresses() REQUIRES(ctrl_run_mutex);
// The host's hardware addresses as 12 upper-case hex digits each, in
// ascending order, separated by a blank; from the last scan.
str get_mac_info();
// The DNS servers (raw bytes) in the order they were added; the resolver file
// is read again first and parsed when it changed.
std::vector<str> get_dns_servers();
// The first domain of the last "search" line.
str get_default_domain();
// The port to send DNS queries to on that server: 5355 for the link-local
// multicast groups (LLMNR), 53 for every other.
int dns_server_port(const str& server);
void update_resolv_conf() REQUIRES(ip_mutex);
// Appends a server (raw bytes) unless it is listed already.
void add_dns_server(const str& address) REQUIRES(ip_mutex);

// The interface's IPv4 address as dotted text; empty on any failure.
str get_interface_ip(const str& interface_name);
// A 6-byte hardware address other than those starting 00:00:00, 00:1A:1B
// or 00:2A:2B.
bool is_usable_mac(const str& hardware_address);
// The value of a hex text ("1a3F" is 6719); any other character, or no digit
// at all, gives 0; a value beyond the int range gives -1, so that a huge
// chunk size can never pass as a small one.
int hex_to_int(const str& text);
