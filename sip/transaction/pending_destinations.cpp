// The destination index of the pending records: an ordered set of
// (destination, number) pairs, so that the records of one destination are
// one range of it, and the destination each number was noted under, so that
// a record is taken out of its range without knowing where it went.
// srv_run_mutex held throughout.
#include "sip/transaction/pending_destinations.h"

#include <cstring>
#include <set>
#include <unordered_map>
#include <utility>

#include "runtime/net/ip_port.h"
#include "runtime/net/transport_type.h"
#include "runtime/sync/mutex.h"

namespace {

// A destination in fixed size, built without allocating: a refusal that
// concerns no record costs one look-up and nothing else.
struct destination_key {
    uint8_t transport = 0;
    uint8_t length = 0;
    uint16_t port = 0;
    unsigned char address[16] = {};

    bool operator<(const destination_key& other) const { return std::memcmp(this, &other, sizeof *this) < 0; }
    bool operator==(const destination_key& other) const { return std::memcmp(this, &other, sizeof *this) == 0; }
};
static_assert(sizeof(destination_key) == 20, "no padding: keys are compared as bytes");

bool make_key(const transport_type& transport, const ip_port& destination, destination_key& key)
{
    const int length = destination.address.length();
    if (!transport.valid() || (length != 4 && length != 16) || destination.port <= 0 || destination.port > 65535)
        return false;
    key.transport = uint8_t(transport.get());
    key.length = uint8_t(length);
    key.port = uint16_t(destination.port);
    std::memcpy(key.address, destination.address.peek_bytes(), size_t(length));
    return true;
}

std::set<std::pair<destination_key, int32_t>>& by_destination = *new std::set<std::pair<destination_key, int32_t>>;
std::unordered_map<int32_t, destination_key>& by_number = *new std::unordered_map<int32_t, destination_key>;

}  // namespace

void note_pending_destination(int32_t number, const transport_type& transport, const ip_port& destination)
{
    srv_run_mutex.must_own();
    destination_key key;
    if (!make_key(transport, destination, key)) {
        forget_pending_destination(number);
        return;
    }
    auto [entry, added] = by_number.try_emplace(number, key);
    if (!added) {
        if (entry->second == key) return;
        by_destination.erase({entry->second, number});
        entry->second = key;
    }
    by_destination.emplace(key, number);
}

void forget_pending_destination(int32_t number)
{
    srv_run_mutex.must_own();
    auto entry = by_number.find(number);
    if (entry == by_number.end()) return;
    by_destination.erase({entry->second, number});
    by_number.erase(entry);
}

void find_pending_destinations(const transport_type& transport, const ip_port& destination,
                               std::vector<int32_t>& numbers)
{
    srv_run_mutex.must_own();
    destination_key key;
    if (!make_key(transport, destination, key)) return;
    for (auto entry = by_destination.lower_bound({key, INT32_MIN}); entry != by_destination.end() && entry->first == key;
         ++entry)
        numbers.push_back(entry->second);
}

size_t pending_destination_count()
{
    srv_run_mutex.must_own();
    return by_number.size();
}

void clear_pending_destinations()
{
    srv_run_mutex.must_own();
    by_destination.clear();
    by_number.clear();
}
