// The destination index of the pending records: a hash from each
// destination to the ordered numbers noted for it, so that a look-up costs
// the same however many destinations there are, and the destination each
// number was noted under, so that a record is taken out of its set without
// knowing where it went. srv_run_mutex held throughout.
#include "sip/transaction/pending_destinations.h"

#include <cstring>
#include <set>
#include <unordered_map>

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

    bool operator==(const destination_key& other) const { return std::memcmp(this, &other, sizeof *this) == 0; }
};
static_assert(sizeof(destination_key) == 20, "no padding: keys are compared and hashed as bytes");

// FNV-1a over the key's bytes.
struct destination_hash {
    size_t operator()(const destination_key& key) const
    {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&key);
        uint64_t hash = 14695981039346656037ull;
        for (size_t i = 0; i < sizeof key; i++) hash = (hash ^ bytes[i]) * 1099511628211ull;
        return size_t(hash);
    }
};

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

// A destination may hold many records (a trunk's), so its numbers are a set:
// taking one out does not walk the others.
using destination_map = std::unordered_map<destination_key, std::set<int32_t>, destination_hash>;
destination_map& by_destination = *new destination_map;
std::unordered_map<int32_t, destination_key>& by_number = *new std::unordered_map<int32_t, destination_key>;

void take_out(const destination_key& key, int32_t number)
{
    auto found = by_destination.find(key);
    if (found == by_destination.end()) return;
    found->second.erase(number);
    if (found->second.empty()) by_destination.erase(found);
}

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
        take_out(entry->second, number);
        entry->second = key;
    }
    by_destination[key].insert(number);
}

void forget_pending_destination(int32_t number)
{
    srv_run_mutex.must_own();
    auto entry = by_number.find(number);
    if (entry == by_number.end()) return;
    take_out(entry->second, number);
    by_number.erase(entry);
}

void find_pending_destinations(const transport_type& transport, const ip_port& destination,
                               std::vector<int32_t>& numbers)
{
    srv_run_mutex.must_own();
    destination_key key;
    if (!make_key(transport, destination, key)) return;
    auto found = by_destination.find(key);
    if (found == by_destination.end()) return;
    numbers.insert(numbers.end(), found->second.begin(), found->second.end());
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
