// A process-wide counter; see socket_identity.h.
#include "runtime/net/socket_identity.h"

#include <atomic>

uint64_t new_socket_identity()
{
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}
