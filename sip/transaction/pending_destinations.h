// pending_destinations: the index from a destination (transport, address,
// port) to the numbers of the pending records, full or settled, last sent
// there. A refusal of that destination (an ICMP port unreachable, a stream
// that could not be opened) finds its records here instead of walking every
// record, so that a stranger's refusals cost the same however many records
// the server holds. Routing notes a record when it gives it a destination;
// erasing the record drops it. Engine state: srv_run_mutex held.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/sync/half_mutexes.h"

class ip_port;
class transport_type;

// The record of that number now goes to the destination; a destination it
// had before is forgotten. An empty address or a transport of none forgets it.
void note_pending_destination(int32_t number, const transport_type& transport, const ip_port& destination)
    REQUIRES(srv_run_mutex);
// The record of that number goes nowhere any more (it is erased).
void forget_pending_destination(int32_t number) REQUIRES(srv_run_mutex);
// The numbers noted for that destination, in number order (newest first),
// appended to numbers. Nothing is allocated when there are none.
void find_pending_destinations(const transport_type& transport, const ip_port& destination,
                               std::vector<int32_t>& numbers) REQUIRES(srv_run_mutex);
// Numbers noted.
size_t pending_destination_count() REQUIRES(srv_run_mutex);
void clear_pending_destinations() REQUIRES(srv_run_mutex);
