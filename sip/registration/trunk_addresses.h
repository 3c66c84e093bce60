// A trunk's address lists and its service-access fail count. The discovery
// of a trunk's addresses collects destinations into pending lists, and its
// end switches them in whole, so identification never sees half a list.
// Every operation takes the trunk by name and does nothing for an unknown
// one. srv_run_mutex held.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/transport_type.h"
#include "runtime/sync/half_mutexes.h"

// A destination the trunk's DISCOVER reached: "transport:address:port".
void add_to_trusted(const str& name, const transport_type& transport, const ip_port& address)
    REQUIRES(srv_run_mutex);
// An address ("address" or "address:port") of the trunk's discover list.
void add_to_inbound(const str& name, const str& address) REQUIRES(srv_run_mutex);
// Ends discovery: the collected lists come into force, the registration flow
// is forgotten, and a trunk with an account registers.
void finish_trusted_address(const str& name) REQUIRES(srv_run_mutex);

// Calls on the trunk that ended without a 180 to 299 since the last one that
// got one. "lo", the loopback calls' name, has no trunk and always reads 0.
int get_service_access_fail_count(const str& name) REQUIRES(srv_run_mutex);
void increase_service_access_fail_count(const str& name) REQUIRES(srv_run_mutex);
void reset_service_access_fail_count(const str& name) REQUIRES(srv_run_mutex);
