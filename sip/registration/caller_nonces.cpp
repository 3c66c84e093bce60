// Callers' challenge nonces by realm, user and address, bounded by dropping
// the holder used longest ago, a registered address's last.
#include "sip/registration/caller_nonces.h"

#include <cstdint>
#include <map>

#include "core/string/str.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_port.h"

namespace {

struct holder {
    nonce_set nonces;
    uint64_t last_use = 0;
    ip_port source;
};

std::map<str, holder>& holders() REQUIRES(srv_run_mutex)
{
    static auto& table = *new std::map<str, holder>;
    return table;
}

uint64_t use_counter = 0;

void drop_one_holder() REQUIRES(srv_run_mutex)
{
    auto& table = holders();
    auto oldest = table.end();
    auto oldest_registered = table.end();
    for (auto entry = table.begin(); entry != table.end(); ++entry) {
        auto& pick = bw_is_protected(entry->second.source) ? oldest_registered : oldest;
        if (pick == table.end() || entry->second.last_use < pick->second.last_use) pick = entry;
    }
    table.erase(oldest != table.end() ? oldest : oldest_registered);
}

}  // namespace

nonce_set& caller_nonces(const str& realm, const str& user, const ip_port& source)
{
    auto& table = holders();
    // A NUL cannot occur in the realm or the user, and the address has its
    // fixed length at the end, so each triple has one key only.
    str key = realm;
    key += '\0';
    key += user;
    key += '\0';
    key += source.address;
    auto found = table.find(key);
    if (found == table.end()) {
        if (int(table.size()) >= max_caller_nonce_holders) drop_one_holder();
        found = table.emplace(key, holder()).first;
        found->second.source = ip_port(source.address, source.port);
    }
    found->second.last_use = ++use_counter;
    return found->second.nonces;
}

int caller_nonce_holders()
{
    return int(holders().size());
}

void clear_caller_nonces()
{
    holders().clear();
}
