// The bounds of the shared stores of instant messages; see
// message_store_bounds.h.
#include "pbx/calls/message_store_bounds.h"

const char* message_store_bound(const message_store_counts& counts, const message_store_limits& limits)
{
    const struct {
        int count;
        int limit;
        const char* name;
    } bounds[] = {
        {counts.conversation, limits.conversation, "conversation"},
        {counts.sender, limits.sender, "sender"},
        {counts.receiver, limits.receiver, "receiver"},
        {counts.domain, limits.domain, "domain"},
    };
    for (const auto& bound : bounds)
        if (bound.limit > 0 && bound.count >= bound.limit) return bound.name;
    return nullptr;
}
