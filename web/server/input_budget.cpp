// The budget of input from senders not yet known; see input_budget.h.
#include "web/server/input_budget.h"

bool body_length_allowed(int64_t body_length, bool signed_in)
{
    return signed_in || body_length <= stranger_body_bytes;
}

int64_t stranger_budget::of_source(const str& source) const
{
    const auto found = sources.find(source);
    return found == sources.end() ? 0 : found->second;
}

bool stranger_budget::allows(int32_t id, const str& source, int64_t bytes) const
{
    if (bytes <= 0) return true;
    if (bytes > per_connection) return false;
    int64_t own = 0;
    const auto found = held.find(id);
    // A connection's address does not change; its own share is what the
    // new count replaces.
    if (found != held.end()) own = found->second.bytes;
    if (of_source(source) - own + bytes > per_source) return false;
    return sum - own + bytes <= total_limit;
}

void stranger_budget::set(int32_t id, const str& source, int64_t bytes)
{
    const auto found = held.find(id);
    if (found != held.end()) {
        sum -= found->second.bytes;
        const auto share = sources.find(found->second.source);
        if (share != sources.end()) {
            share->second -= found->second.bytes;
            if (share->second <= 0) sources.erase(share);
        }
        held.erase(found);
    }
    if (bytes <= 0) return;
    held[id] = holding{source, bytes};
    sources[source] += bytes;
    sum += bytes;
}
