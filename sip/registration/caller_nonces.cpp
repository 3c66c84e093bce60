// Callers' challenge nonces by realm and user, bounded by dropping the
// holder used longest ago.
#include "sip/registration/caller_nonces.h"

#include <cstdint>
#include <map>

#include "core/string/str.h"

namespace {

struct holder {
    nonce_set nonces;
    uint64_t last_use = 0;
};

std::map<str, holder>& holders() REQUIRES(srv_run_mutex)
{
    static auto& table = *new std::map<str, holder>;
    return table;
}

uint64_t use_counter = 0;

}  // namespace

nonce_set& caller_nonces(const str& realm, const str& user)
{
    auto& table = holders();
    // A NUL cannot occur in either text, so the pair has one key only.
    str key = realm;
    key += '\0';
    key += user;
    auto found = table.find(key);
    if (found == table.end()) {
        if (int(table.size()) >= max_caller_nonce_holders) {
            auto oldest = table.begin();
            for (auto entry = table.begin(); entry != table.end(); ++entry) {
                if (entry->second.last_use < oldest->second.last_use) oldest = entry;
            }
            table.erase(oldest);
        }
        found = table.emplace(key, holder()).first;
    }
    found->second.last_use = ++use_counter;
    return found->second.nonces;
}

void clear_caller_nonces()
{
    holders().clear();
}
