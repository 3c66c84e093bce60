// Routing of pending packets: expands and consumes a record's routing
// targets ("url", "naptr", "srv", "a", "aaaa", "enum", direct transport
// targets...) through DNS until one names a concrete destination, and sends
// there. srv_run_mutex held.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/sync/half_mutexes.h"

class str;
class ip_port;
class transport_type;

// Continues the routing of the record with that number; also the resolver's
// callback once an answer asked for here is stored.
void route_pending_packet(int32_t number) REQUIRES(srv_run_mutex);
// The lines of an SRV or NAPTR answer in the order they are to be tried.
std::vector<str> order_dns_records(const str& answer, bool randomise);

// What the address discovery of a trunk (a pending "DISCOVER" packet, never
// sent) reports to the trunk code. Installed by the trunks; while a function
// is null there is no such trunk and nothing happens.
struct pending_routing_functions {
    // A concrete destination the trunk's name led to ("udp", address, port).
    void (*add_to_trusted)(const str& trunk_key, const transport_type& transport, const ip_port& address) = nullptr;
    // An address (or "address:port") the trunk may receive requests from.
    void (*add_to_inbound)(const str& trunk_key, const str& address) = nullptr;
    // The discovery ended: the collected destinations become the trusted ones.
    void (*finish_trusted_address)(const str& trunk_key) = nullptr;
};
extern pending_routing_functions pending_routing_hooks;
