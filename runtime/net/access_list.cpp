// The black and white lists (prefix lists per family, transport lists per
// family and transport), the listings that end by themselves, the sources
// that hold a live authenticated registration, and the failure records that
// black-list sources which fail to authenticate too often. Everything is
// guarded by bw_mutex.
#include "runtime/net/access_list.h"

#include <atomic>
#include <climits>
#include <map>
#include <utility>
#include <vector>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/login_guard.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/mutex.h"

namespace {

constexpr int default_blacklist_expires_s = 3600;
constexpr int default_blacklist_attempts = 10;
constexpr int default_blacklist_period_ms = 1000;
// A weight of 16 is one full attempt of blacklist_attempts.
constexpr int64_t full_attempt_weight = 16;
// Over UDP an address takes this many times the attempts of one address and
// port before the whole address is listed: a NAT with many phones may fail
// now and then on several ports, a guesser that hops ports fails on all.
constexpr int64_t udp_address_factor = 4;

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

// An entry of a transport list. Entries the failure counting makes end after
// blacklist_expires; those that forged datagrams could have caused yield to
// a source with a live authenticated registration.
struct listing {
    bool white = false;
    rtimestamp until;  // empty: for good
    bool yields = false;
    str shown;         // the address text for the log line at its end
};

// Keys are bit texts ('0'/'1', address bits then the 16 port bits), so the
// first n characters of a key are the address prefix of length n. A
// transport list holds whole keys (one address and port) and address keys
// (the address, or an IPv6 /64): the lengths never meet.
struct access_lists {
    std::map<str, bool> ipv4_prefix[ipv4_length_count];
    std::map<str, bool> ipv6_prefix[ipv6_length_count];
    std::map<str, listing> by_transport[2][3];  // [IPv6?][transport - 1]
    // When each listing with an end ends: the list number (IPv6? x 3 +
    // transport - 1) and the key.
    std::multimap<rtimestamp, std::pair<int, str>> listing_ends;
    // Whole keys of the sources with a live authenticated registration, with
    // how many registrations hold each.
    std::map<str, int> protected_sources;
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

// The bits of a source that one peer is taken to own whatever its port: the
// IPv4 address, or the /64 of an IPv6 address, which peers usually own whole.
int area_bits(const ip_port& source)
{
    return is_ipv6(source) ? 64 : 32;
}

str area_key(const ip_port& source)
{
    return source_key(source).leftstr(area_bits(source));
}

// Failure records: "e" and the whole key for one UDP address and port; "a",
// the transport digit and the area for a whole address on one transport.
str exact_record_key(const ip_port& source)
{
    return str("e") + source_key(source);
}

str area_record_key(const ip_port& source, int transport)
{
    return str("a") + str(transport, 1) + area_key(source);
}

// The address text of a whole-address listing: no port, IPv6 in brackets so
// that the report's reader finds no port in it.
str area_text(const ip_port& source)
{
    return ip_to_text(source.address, true);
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

int list_number(bool v6, int transport)
{
    return (v6 ? 3 : 0) + transport - 1;
}

std::map<str, listing>& transport_list(int number)
{
    return lists().by_transport[number / 3][number % 3];
}

// A setting read as a decimal number; an empty text gives the default.
int setting_or_default(setting which, int fallback)
{
    str text = registry_value(which);
    return text.empty() ? fallback : text.to_int();
}

rtimestamp listing_end(const rtimestamp& now)
{
    rtimestamp until = now;
    int seconds = setting_or_default(setting::blacklist_expires, default_blacklist_expires_s);
    until += rtimestamp::s2ticks(seconds < 0 ? 0 : seconds);
    return until;
}

// Ends every listing whose time has come; the texts of the ended ones go to
// the log once bw_mutex is free. An entry replaced since (listed again with
// a later end, or made permanent) keeps its place.
void end_listings(const rtimestamp& now, std::vector<str>& ended) REQUIRES(bw_mutex)
{
    access_lists& all = lists();
    while (!all.listing_ends.empty()) {
        auto first = all.listing_ends.begin();
        if (now < first->first) break;
        auto& list = transport_list(first->second.first);
        auto entry = list.find(first->second.second);
        if (entry != list.end() && !entry->second.until.empty() && !(now < entry->second.until)) {
            ended.push_back(entry->second.shown);
            list.erase(entry);
        }
        all.listing_ends.erase(first);
    }
}

void log_ended(const std::vector<str>& ended)
{
    if (ended.empty() || !log_enabled(log_category::GENERAL, 4)) return;
    for (const str& shown : ended)
        log_add_message(log_category::GENERAL, 4, 0,
                        str::sprintf("Address %s is no longer blacklisted", str::make_arg(shown)), empty_str);
}

bool is_protected(const str& whole_key) REQUIRES(bw_mutex)
{
    return lists().protected_sources.count(whole_key) > 0;
}

int lookup_locked(const ip_port& source, int transport, const rtimestamp& now, std::vector<str>& ended)
    REQUIRES(bw_mutex)
{
    bool v6 = is_ipv6(source);
    str key = source_key(source);
    const int* lengths = v6 ? ipv6_lengths : ipv4_lengths;
    int count = v6 ? ipv6_length_count : ipv4_length_count;
    int prefix = 0;
    for (int i = 0; i < count && prefix == 0; i++) {
        auto& list = prefix_list(v6, i);
        if (list.empty()) continue;
        auto it = list.find(key.leftstr(lengths[i]));
        if (it != list.end()) prefix = it->second ? 1 : -1;
    }
    // An allowed prefix spares its sources the address list, never the
    // failure guard: a listing of the source itself (by its failures, or
    // the administrator's for that address) still holds.
    if (prefix < 0 || !is_transport_list(transport)) return prefix;
    end_listings(now, ended);
    auto& list = transport_list(list_number(v6, transport));
    if (list.empty()) return prefix;
    for (const str& candidate : {key, key.leftstr(area_bits(source))}) {
        auto it = list.find(candidate);
        if (it == list.end()) continue;
        const listing& entry = it->second;
        if (!entry.white && entry.yields && is_protected(key)) continue;
        return entry.white ? 1 : -1;
    }
    return prefix;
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
        listing entry;
        entry.white = white;
        transport_list(list_number(v6, transport))[key] = entry;
    } else {
        int index = prefix_index(v6, prefix_bits);
        if (index >= 0) prefix_list(v6, index)[key.leftstr(prefix_bits)] = white;
    }
}

// A black entry that ends: the whole key, or with whole_address the
// source's area. A listing already there for longer, or for good, stays.
void list_until(const ip_port& source, bool whole_address, int transport, const rtimestamp& until, bool yields,
                const str& shown) REQUIRES(bw_mutex)
{
    if (!is_transport_list(transport)) return;
    const int number = list_number(is_ipv6(source), transport);
    str key = whole_address ? area_key(source) : source_key(source);
    auto& list = transport_list(number);
    auto found = list.find(key);
    if (found != list.end() && !found->second.white) {
        listing& entry = found->second;
        if (entry.until.empty()) return;
        // Made again: the stricter form and the later end win.
        entry.yields = entry.yields && yields;
        if (!(entry.until < until)) return;
        entry.until = until;
    } else {
        list[key] = listing{false, until, yields, shown};
    }
    lists().listing_ends.emplace(until, std::make_pair(number, key));
}

void sub_locked(const ip_port& source, int prefix_bits) REQUIRES(bw_mutex)
{
    bool v6 = is_ipv6(source);
    str key = source_key(source);
    for (auto& list : lists().by_transport[v6]) {
        list.erase(key);
        // Without a port the source names its whole address.
        if (source.port == 0) list.erase(key.leftstr(area_bits(source)));
    }
    int index = prefix_index(v6, prefix_bits);
    if (index >= 0) prefix_list(v6, index).erase(key.leftstr(prefix_bits));
}

void sweep_failures(const rtimestamp& now) REQUIRES(bw_mutex)
{
    access_lists& all = lists();
    int64_t period = rtimestamp::ms2ticks(setting_or_default(setting::blacklist_period, default_blacklist_period_ms));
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

// Adds a failure's weight to a record; true once the score reaches the
// threshold. A record's first failure only opens it.
bool book_failure(const rtimestamp& now, const str& key, int weight, int64_t threshold) REQUIRES(bw_mutex)
{
    access_lists& all = lists();
    auto record = all.failures.find(key);
    bool reached = false;
    if (record != all.failures.end()) {
        int64_t score = int64_t(record->second.score) + weight;
        record->second.score = static_cast<int>(score > INT_MAX ? INT_MAX : score < INT_MIN ? INT_MIN : score);
        reached = record->second.score >= threshold;
    } else {
        all.failures.emplace(key, authentication_failure{now, weight});
    }
    all.failure_times.emplace(now, key);
    return reached;
}

void update_sizes()
{
    failure_count.store(static_cast<int>(lists().failures.size()), std::memory_order_relaxed);
    failure_time_count.store(static_cast<int>(lists().failure_times.size()), std::memory_order_relaxed);
}

struct black_list_report {
    str address;
    bool state = true;
};

}  // namespace

mutex& bw_mutex = bw_lock.m;
access_list_report_duties access_list_reports;
VANTREL_BOUNDARY(access_list_reports, black_list_adr)

int bw_lookup(const ip_port& source, int transport)
{
    std::vector<str> ended;
    mutex_guard guard(bw_mutex);
    int result = lookup_locked(source, transport, rtimestamp::now(), ended);
    guard.unlock();
    log_ended(ended);
    return result;
}

bool bw_prefix_length_kept(bool ipv6, int bits)
{
    const int* lengths = ipv6 ? ipv6_lengths : ipv4_lengths;
    const int count = ipv6 ? ipv6_length_count : ipv4_length_count;
    for (int i = 0; i < count; i++)
        if (lengths[i] == bits) return true;
    return false;
}

bool bw_valid_source(const ip_port& source, int transport)
{
    return bw_lookup(source, transport) != -1;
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

void bw_add_listing(const rtimestamp& now, const ip_port& source, int prefix_bits, int transport)
{
    if (!is_transport_list(transport)) return;
    const bool whole_address = prefix_bits <= source.address.length() * 8;
    mutex_guard guard(bw_mutex);
    list_until(source, whole_address, transport, listing_end(now), true,
               whole_address ? area_text(source) : ip_port_to_text(source));
}

void bw_black_list_source(const rtimestamp& now, const ip_port& source, int transport, const str& body)
{
    if (!is_transport_list(transport)) return;
    // A stream peer comes back from a new port with every connection.
    const bool whole_address = transport != bw_transport::sip_udp;
    const str shown = whole_address ? area_text(source) : ip_port_to_text(source);
    std::vector<str> ended;
    {
        mutex_guard guard(bw_mutex);
        if (lookup_locked(source, transport, now, ended) == 1) return;
        list_until(source, whole_address, transport, listing_end(now), false, shown);
    }
    log_ended(ended);
    if (access_list_reports.black_list_adr != nullptr) access_list_reports.black_list_adr(shown, true, str(transport, 1), body);
}

bool bw_protect_source(const ip_port& source)
{
    mutex_guard guard(bw_mutex);
    return ++lists().protected_sources[source_key(source)] == 1;
}

bool bw_unprotect_source(const ip_port& source)
{
    mutex_guard guard(bw_mutex);
    auto& sources = lists().protected_sources;
    auto found = sources.find(source_key(source));
    if (found == sources.end()) return false;
    if (--found->second > 0) return false;
    sources.erase(found);
    return true;
}

bool bw_is_protected(const ip_port& source)
{
    mutex_guard guard(bw_mutex);
    return is_protected(source_key(source));
}

void authentication_result(const rtimestamp& now, const ip_port& source, int weight, int transport,
                           const str& body)
{
    std::vector<black_list_report> reports;
    std::vector<str> ended;

    {
        mutex_guard guard(bw_mutex);
        // Every source is counted, an allowed one too: what the address list
        // lets in is still one guess at a time.
        end_listings(now, ended);
        {
            access_lists& all = lists();
            const bool udp = transport == bw_transport::sip_udp;
            const str area_record = area_record_key(source, transport);
            if (weight != 0) {
                const int64_t threshold =
                    int64_t(setting_or_default(setting::blacklist_attempts, default_blacklist_attempts)) *
                    full_attempt_weight;
                // A source with a live authenticated registration is that
                // device, or a forger who never sees our answers: counting
                // its failures could only lock the device out.
                const bool counted = !is_protected(source_key(source));
                if (counted && udp) {
                    if (book_failure(now, exact_record_key(source), weight, threshold)) {
                        list_until(source, false, transport, listing_end(now), true, ip_port_to_text(source));
                        reports.push_back({ip_port_to_text(source), true});
                    }
                    if (book_failure(now, area_record, weight, threshold * udp_address_factor)) {
                        list_until(source, true, transport, listing_end(now), true, area_text(source));
                        reports.push_back({area_text(source), true});
                    }
                } else if (counted && book_failure(now, area_record, weight, threshold)) {
                    // A stream peer comes back from a new port with every
                    // connection: the listing is its address's.
                    list_until(source, true, transport, listing_end(now), true, area_text(source));
                    reports.push_back({ip_port_to_text(source), true});
                }
            } else {
                // The success proves this sender only: over UDP its own
                // failures leave the address's score, those of its
                // neighbours stay.
                auto exact = all.failures.find(exact_record_key(source));
                if (exact != all.failures.end()) {
                    auto area = all.failures.find(area_record_key(source, bw_transport::sip_udp));
                    if (area != all.failures.end()) {
                        area->second.score -= exact->second.score;
                        if (area->second.score <= 0) all.failures.erase(area);
                    }
                    all.failures.erase(exact);
                    reports.push_back({ip_port_to_text(source), false});
                }
                if (!udp) {
                    auto record = all.failures.find(area_record);
                    if (record != all.failures.end()) {
                        all.failures.erase(record);
                        if (reports.empty()) reports.push_back({ip_port_to_text(source), false});
                    }
                }
            }
            // Counting comes first, so a record that has outlived its period
            // still counts until this sweep removes it.
            sweep_failures(now);
            update_sizes();
        }
    }

    log_ended(ended);
    if (access_list_reports.black_list_adr == nullptr) return;
    for (const black_list_report& report : reports)
        access_list_reports.black_list_adr(report.address, report.state, str(transport, 1), body);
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
    // The login guard's counts go with the failure records they stand beside.
    clear_login_guesses();
    mutex_guard guard(bw_mutex);
    access_lists& all = lists();
    for (auto& list : all.ipv4_prefix) list.clear();
    for (auto& list : all.ipv6_prefix) list.clear();
    for (auto& family : all.by_transport)
        for (auto& list : family) list.clear();
    all.listing_ends.clear();
    all.protected_sources.clear();
    all.failures.clear();
    all.failure_times.clear();
    update_sizes();
}
