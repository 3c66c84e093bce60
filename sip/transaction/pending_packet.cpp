// The pending packet records and their Call-ID index: creating a record under
// the next packet number, linking, finding and erasing it. send_packet and
// the routing, repetition and time-out code share these; srv_run_mutex held.
#include "sip/transaction/pending_packet.h"

#include <climits>

#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"

namespace {
std::map<int32_t, pending_packet> pending_packet_map;
std::multimap<str, int32_t> pending_packet_index;
}  // namespace

std::map<int32_t, pending_packet>& pending_packets = pending_packet_map;
std::multimap<str, int32_t>& pending_packets_by_callid = pending_packet_index;
int32_t last_pending_packet_number = 0;

pending_packet::pending_packet() = default;

// The timeout members disarm themselves; spelled out so that the erase of a
// record visibly stops both timers.
pending_packet::~pending_packet()
{
    retransmit_timer.clear();
    transaction_timer.clear();
}

int32_t create_pending_packet(const str& call_id)
{
    int32_t number;
    do {
        // Numbers must stay negative: after the most negative one the count
        // starts again at -1 (decrementing past it would be undefined), and
        // a number whose record still lives is passed over.
        last_pending_packet_number = last_pending_packet_number == INT32_MIN ? -1 : last_pending_packet_number - 1;
        number = last_pending_packet_number;
        // Numbers count down, so a fresh one is below every live one and
        // needs no search, until the count wraps.
    } while (!pending_packets.empty() && number >= pending_packets.begin()->first &&
             pending_packets.count(number) > 0);
    pending_packet& packet = pending_packets.try_emplace(pending_packets.begin(), number)->second;
    link_pending_packet(call_id, number);
    packet.interval = 1;
    return number;
}

void link_pending_packet(const str& call_id, int32_t number)
{
    srv_run_mutex.must_own("link_pending_packet", 1);
    // A multimap inserts an equal key after the ones it has: the order of
    // adding is kept.
    pending_packets_by_callid.emplace(call_id, number);
}

int erase_pending_packet(int32_t number, const str& call_id)
{
    auto range = pending_packets_by_callid.equal_range(call_id);
    for (auto entry = range.first; entry != range.second; ++entry) {
        if (entry->second == number) {
            pending_packets_by_callid.erase(entry);
            break;
        }
    }
    srv_run_mutex.must_own("erase_pending_packet", 1);
    return static_cast<int>(pending_packets.erase(number));
}

pending_packet* find_pending_packet(int32_t number)
{
    // The record just created is the first in map order.
    if (!pending_packets.empty() && pending_packets.begin()->first == number) return &pending_packets.begin()->second;
    auto found = pending_packets.find(number);
    return found == pending_packets.end() ? nullptr : &found->second;
}

bool refuse_insecure_transport(const pending_packet& packet)
{
    return packet.message.require_secure;
}
