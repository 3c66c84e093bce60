// Callers' challenge nonces by realm, user and address, bounded by dropping
// the holder used longest ago, a registered address's last. Two use orders
// (registered and not) and an index by source keep every step constant in
// time: a full table costs a new caller what it costs a known one.
#include "sip/registration/caller_nonces.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/string/str.h"
#include "core/string/str_hash.h"
#include "runtime/log/bound_notice.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_port.h"

namespace {

// One triple's nonces. Linked into the use order of its kind, and into the
// chain of holders last used from the same source, which a change of that
// source's registration walks.
struct holder {
    str key;
    nonce_set nonces;
    ip_port source;
    bool registered = false;
    // The set's size when last counted into the total.
    int64_t counted = 0;
    holder* older = nullptr;
    holder* newer = nullptr;
    holder* previous_at_source = nullptr;
    holder* next_at_source = nullptr;
};

struct use_order {
    holder* oldest = nullptr;
    holder* newest = nullptr;

    void unlink(holder& item)
    {
        (item.older != nullptr ? item.older->newer : oldest) = item.newer;
        (item.newer != nullptr ? item.newer->older : newest) = item.older;
        item.older = item.newer = nullptr;
    }
    void push_newest(holder& item)
    {
        item.older = newest;
        item.newer = nullptr;
        (newest != nullptr ? newest->newer : oldest) = &item;
        newest = &item;
    }
};

struct nonce_table {
    // Node-based: a holder stays where it is while others come and go, so
    // the links above hold.
    std::unordered_map<str, holder, str_hash> by_key;
    // Source address and port to the first holder of its chain.
    std::unordered_map<str, holder*, str_hash> by_source;
    use_order unregistered;
    use_order registered;
    // The set handed out last: its caller may have added or used up nonces
    // since, so its size is counted again before the total is looked at.
    holder* handed_out = nullptr;
    int64_t nonces = 0;
};

nonce_table& table() REQUIRES(srv_run_mutex)
{
    static auto& kept = *new nonce_table;
    return kept;
}

// At the bound since the last log line; a flood drops a set with each of
// its INVITEs, and one line a minute tells it.
bound_notice nonce_bound;
uint64_t holders_dropped = 0;

void log_bound_reached()
{
    holders_dropped++;
    if (!nonce_bound.reached()) return;
    if (log_enabled(log_category::SIP, 2)) {
        log_add_message(log_category::SIP, 2, 0,
                        str::sprintf("SIP: %d caller nonce sets or %s nonces reached, dropping the sets used "
                                     "longest ago (%s dropped so far)",
                                     str::make_arg(max_caller_nonce_holders),
                                     str::make_arg(str(std::to_string(max_caller_nonces).c_str())),
                                     str::make_arg(str(std::to_string(holders_dropped).c_str()))),
                        empty_str);
    }
}

// Address bytes and port: the family shows in the length.
str source_key(const ip_port& source)
{
    str key = source.address;
    key += char(source.port >> 8 & 0xff);
    key += char(source.port & 0xff);
    return key;
}

use_order& order_of(const holder& item) REQUIRES(srv_run_mutex)
{
    return item.registered ? table().registered : table().unregistered;
}

void link_at_source(holder& item) REQUIRES(srv_run_mutex)
{
    holder*& first = table().by_source[source_key(item.source)];
    item.previous_at_source = nullptr;
    item.next_at_source = first;
    if (first != nullptr) first->previous_at_source = &item;
    first = &item;
}

void unlink_at_source(holder& item) REQUIRES(srv_run_mutex)
{
    if (item.next_at_source != nullptr) item.next_at_source->previous_at_source = item.previous_at_source;
    if (item.previous_at_source != nullptr) {
        item.previous_at_source->next_at_source = item.next_at_source;
    } else {
        auto& by_source = table().by_source;
        const str key = source_key(item.source);
        if (item.next_at_source != nullptr) by_source[key] = item.next_at_source;
        else by_source.erase(key);
    }
    item.previous_at_source = item.next_at_source = nullptr;
}

// A holder whose kind changes goes to the new end of its new order: exact
// last-use order across the two would need a search, and a set that just
// became registered is about to be answered anyway.
void set_registered(holder& item, bool registered) REQUIRES(srv_run_mutex)
{
    if (item.registered == registered) return;
    order_of(item).unlink(item);
    item.registered = registered;
    order_of(item).push_newest(item);
}

void count_handed_out() REQUIRES(srv_run_mutex)
{
    nonce_table& all = table();
    if (all.handed_out == nullptr) return;
    const int64_t size = int64_t(all.handed_out->nonces.size());
    all.nonces += size - all.handed_out->counted;
    all.handed_out->counted = size;
}

// The holder used longest ago among the unregistered, else among the
// registered; never the one kept.
holder* oldest_but(const holder* kept) REQUIRES(srv_run_mutex)
{
    for (use_order* order : {&table().unregistered, &table().registered}) {
        holder* candidate = order->oldest;
        if (candidate != nullptr && candidate == kept) candidate = candidate->newer;
        if (candidate != nullptr) return candidate;
    }
    return nullptr;
}

void drop(holder& item) REQUIRES(srv_run_mutex)
{
    nonce_table& all = table();
    order_of(item).unlink(item);
    unlink_at_source(item);
    all.nonces -= item.counted;
    if (all.handed_out == &item) all.handed_out = nullptr;
    log_bound_reached();
    // The key is the map's own: erase through a copy.
    const str key = item.key;
    all.by_key.erase(key);
}

// Drops holders other than the one kept until the holders are within their
// bound and one more nonce fits.
void make_room(const holder* kept) REQUIRES(srv_run_mutex)
{
    nonce_table& all = table();
    bool dropped = false;
    while (int(all.by_key.size()) > max_caller_nonce_holders || all.nonces >= max_caller_nonces) {
        holder* oldest = oldest_but(kept);
        if (oldest == nullptr) return;
        drop(*oldest);
        dropped = true;
    }
    // Room left without a drop: the table has fallen below its bounds.
    if (!dropped && int(all.by_key.size()) < max_caller_nonce_holders && all.nonces < max_caller_nonces)
        nonce_bound.cleared();
}

}  // namespace

nonce_set& caller_nonces(const str& realm, const str& user, const ip_port& source)
{
    nonce_table& all = table();
    count_handed_out();
    // A NUL cannot occur in the realm or the user, and the address has its
    // fixed length at the end, so each triple has one key only.
    str key = realm;
    key += '\0';
    key += user;
    key += '\0';
    key += source.address;
    // One look-up whether the triple is known or not: the table is full
    // most of the time under a flood, and a new triple must cost what a
    // known one does.
    const auto [found, made] = all.by_key.try_emplace(key);
    holder& item = found->second;
    if (made) {
        item.key = key;
        item.source = ip_port(source.address, source.port);
        item.registered = bw_is_protected(source);
        link_at_source(item);
        order_of(item).push_newest(item);
        make_room(&item);
        all.handed_out = &item;
        return item.nonces;
    }
    // The address is the key's, the port may change (a new stream
    // connection, a NAT's new mapping): the set goes with the registration
    // of its latest source.
    if (item.source.port != source.port) {
        unlink_at_source(item);
        item.source.port = source.port;
        link_at_source(item);
        set_registered(item, bw_is_protected(source));
    }
    order_of(item).unlink(item);
    order_of(item).push_newest(item);
    make_room(&item);
    all.handed_out = &item;
    return item.nonces;
}

void caller_nonces_source_registered(const ip_port& source, bool registered)
{
    auto& by_source = table().by_source;
    auto found = by_source.find(source_key(source));
    if (found == by_source.end()) return;
    for (holder* item = found->second; item != nullptr; item = item->next_at_source) set_registered(*item, registered);
}

int caller_nonce_holders()
{
    return int(table().by_key.size());
}

int64_t caller_nonces_kept()
{
    count_handed_out();
    return table().nonces;
}

void clear_caller_nonces()
{
    nonce_table& all = table();
    all.by_key.clear();
    all.by_source.clear();
    all.unregistered = use_order();
    all.registered = use_order();
    all.handed_out = nullptr;
    all.nonces = 0;
    nonce_bound.cleared();
}
