// The black and white lists (prefix lists per family, transport lists per
// family and transport) and the failure records that black-list sources
// which fail to authenticate too often. Everything is guarded by bw_mutex.
#include "runtime/net/access_list.h"

#include <atomic>
#include <climits>
#include <map>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"

namespace {

constexpr int blacklist_attempts_setting = 55;
constexpr int blacklist_period_setting = 56;
constexpr int default_blacklist_attempts = 10;
constexpr int default_blacklist_period_ms = 1000;
// A weight of 16 is one full attempt of blacklist_attempts.
constexpr int64_t full_attempt_weight = 16;

// The prefix lengths each family can store, longest first: the order in
// which a lookup consults them.
constexpr int ipv4_lengths[] = {32, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 16, 8, 0};
constexpr int ipv6_lengths[] = {128, 96, 64, 0};
constexpr int ipv4_length_count = sizeof ipv4_lengths / sizeof ipv4_lengths[0];
constexpr int ipv6_length_count = sizeof ipv6_lengths / sizeof ipv6_lengths[0];

struct authentication_failure {
    rtimestamp first_failure;
    int score = 1;
};

// Keys are bit texts ('0'/'1', address bits then the 16 port bits), so the
// first n characters of a key are the address prefix of length n.
struct access_lists {
    std::map<str, bool> ipv4_prefix[ipv4_length_count];
    std::map<str, bool> ipv6_prefix[ipv6_length_count];
    std::map<str, bool> by_transport[2][3];  // [IPv6?][transport - 1]
    std::map<str, authentication_failure> failures;
    std::multimap<rtimestamp, str> failure_times;
};

constinit lasting_mutex bw_lock;
// Read by the memory report without the lock.
std::atomic<int> failure_count{0};
std::atomic<int> failure_time_count{0};

access_lists& lists()
{
    static auto* all = new access_lists;
    return *all;
}

bool is_ipv6(const ip_port& source)
{
    return source.address.length() == 16;
}

str source_key(const ip_port& source)
{
    int address_length = source.address.length();
    int64_t bits = int64_t(address_length) * 8 + 16;
    str key;
    key.writable(static_cast<int>(bits));
    unsigned char* out = key.get_writable_bytes();
    const unsigned char* address = source.address.peek_bytes();
    for (int i = 0; i < address_length; i++)
        for (int bit = 7; bit >= 0; bit--) *out++ = (address[i] >> bit) & 1 ? '1' : '0';
    for (int bit = 15; bit >= 0; bit--) *out++ = (source.port >> bit) & 1 ? '1' : '0';
    return key;
}

// The failure record belongs to the address, not to the end point: a peer
// that hops ports must not start from a clean score. IPv6 peers usually own a
// whole /64, so the record covers that. The length byte in front keeps the
// families apart.
str failure_key(const ip_port& source)
{
    int length = source.address.length();
    int kept = length == 16 ? 8 : length;
    str key(static_cast<unsigned char>(length), 1);
    key.append(source.address.peek_bytes(), kept);
    return key;
}

// Index of a prefix length in the family's table, -1 when the family cannot store it.
int prefix_index(bool v6, int prefix_bits)
{
    const int* lengths = v6 ? ipv6_lengths : ipv4_lengths;
    int count = v6 ? ipv6_length_count : ipv4_length_count;
    for (int i = 0; i < count; i++)
        if (lengths[i] == prefix_bits) return i;
    return -1;
}

std::map<str, bool>& prefix_list(bool v6, int index)
{
    return v6 ? lists().ipv6_prefix[index] : lists().ipv4_prefix[index];
}

bool is_transport_list(int transport)
{
    return transport >= 1 && transport <= 3;
}

int lookup_locked(const ip_port& source, int transport) REQUIRES(bw_mutex)
{
    bool v6 = is_ipv6(source);
    str key = source_key(source);
    const int* lengths = v6 ? ipv6_lengths : ipv4_lengths;
    int count = v6 ? ipv6_length_count : ipv4_length_count;
    for (int i = 0; i < count; i++) {
        auto& list = prefix_list(v6, i);
        if (list.empty()) continue;
        auto it = list.find(key.leftstr(lengths[i]));
        if (it != list.end()) return it->second ? 1 : -1;
    }
    if (!is_transport_list(transport)) return 0;
    auto& list = lists().by_transport[v6][transport - 1];
    auto it = list.find(key);
    if (it == list.end()) return 0;
    return it->second ? 1 : -1;
}

// The keys stored in the lists share their buffer with the key built here;
// the helpers below let that local go while bw_mutex is still held, because
// a ring left behind may be compacted, and other threads read the stored keys
// under bw_mutex only.
void add_locked(const ip_port& source, int prefix_bits, bool white, int transport) REQUIRES(bw_mutex)
{
    bool v6 = is_ipv6(source);
    str key = source_key(source);
    if (is_transport_list(transport)) {
        lists().by_transport[v6][transport - 1][key] = white;
    } else {
        int index = prefix_index(v6, prefix_bits);
        if (index >= 0) prefix_list(v6, index)[key.leftstr(prefix_bits)] = white;
    }
}

void sub_locked(const ip_port& source, int prefix_bits) REQUIRES(bw_mutex)
{
    bool v6 = is_ipv6(source);
    str key = source_key(source);
    for (auto& list : lists().by_transport[v6]) list.erase(key);
    int index = prefix_index(v6, prefix_bits);
    if (index >= 0) prefix_list(v6, index).erase(key.leftstr(prefix_bits));
}

// A setting read as a decimal number; an empty text gives the default.
int setting_or_default(int number, int fallback)
{
    str text = registry_value(number);
    return text.empty() ? fallback : text.to_int();
}

void sweep_failures(const rtimestamp& now) REQUIRES(bw_mutex)
{
    access_lists& all = lists();
    int64_t period = rtimestamp::ms2ticks(setting_or_default(blacklist_period_setting, default_blacklist_period_ms));
    while (!all.failure_times.empty()) {
        auto oldest = all.failure_times.begin();
        if (now.ns_since(oldest->first) < period) break;
        auto record = all.failures.find(oldest->second);
        if (record != all.failures.end()) {
            if (now.ns_since(record->second.first_failure) < period) break;
            all.failures.erase(record);
        }
        all.failure_times.erase(oldest);
    }
}

void update_sizes()
{
    failure_count.store(static_cast<int>(lists().failures.size()), std::memory_order_relaxed);
    failure_time_count.store(static_cast<int>(lists().failure_times.size()), std::memory_order_relaxed);
}

}  // namespace

mutex& bw_mutex = bw_lock.m;
void (*post_black_list_adr)(const str& address, bool state, const str& reason, const str& body) = nullptr;

int bw_lookup(const ip_port& source, int transport)
{
    mutex_guard guard(bw_mutex);
    int result = lookup_locked(source, transport);
    return result;
}

bool bw_valid_source(const ip_port& source, int transport)
{
    mutex_guard guard(bw_mutex);
    int result = lookup_locked(source, transport);
    guard.unlock();
    return result != -1;
}

void bw_add_source(const ip_port& source, int prefix_bits, bool white, int transport)
{
    mutex_guard guard(bw_mutex);
    add_locked(source, prefix_bits, white, transport);
}

void bw_sub_source(const ip_port& source, int prefix_bits)
{
    mutex_guard guard(bw_mutex);
    sub_locked(source, prefix_bits);
}

void authentication_result(const rtimestamp& now, const ip_port& source, int weight, int transport,
                           const str& body)
{
    bool black_list = false;
    bool report = false;

    {
        mutex_guard guard(bw_mutex);
        if (lookup_locked(source, transport) != 1) {
            access_lists& all = lists();
            str key = failure_key(source);
            auto record = all.failures.find(key);
            if (weight != 0) {
                if (record != all.failures.end()) {
                    int64_t score = int64_t(record->second.score) + weight;
                    record->second.score =
                        static_cast<int>(score > INT_MAX ? INT_MAX : score < INT_MIN ? INT_MIN : score);
                    int64_t threshold =
                        int64_t(setting_or_default(blacklist_attempts_setting, default_blacklist_attempts)) *
                        full_attempt_weight;
                    black_list = report = record->second.score >= threshold;
                } else {
                    all.failures.emplace(key, authentication_failure{now, weight});
                }
                all.failure_times.emplace(now, key);
            } else if (record != all.failures.end()) {
                all.failures.erase(record);
                report = true;
            }
            // Counting comes first, so a record that has outlived its period
            // still counts until this sweep removes it.
            sweep_failures(now);
            update_sizes();
        }
    }

    if (black_list) bw_add_source(source, source.address.length() * 8 + 16, false, transport);
    if (report && post_black_list_adr != nullptr)
        post_black_list_adr(ip_port_to_text(source), black_list, str(transport, 1), body);
}

int authentication_failures_size()
{
    return failure_count.load(std::memory_order_relaxed);
}

int authentication_list_size()
{
    return failure_time_count.load(std::memory_order_relaxed);
}

void bw_clear_all()
{
    mutex_guard guard(bw_mutex);
    access_lists& all = lists();
    for (auto& list : all.ipv4_prefix) list.clear();
    for (auto& list : all.ipv6_prefix) list.clear();
    for (auto& family : all.by_transport)
        for (auto& list : family) list.clear();
    all.failures.clear();
    all.failure_times.clear();
    update_sizes();
}
