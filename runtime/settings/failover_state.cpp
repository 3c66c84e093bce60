// The failover state, read by the writers of files on any thread.
#include "runtime/settings/failover_state.h"

#include <atomic>

namespace {

std::atomic<bool> enabled{false};
std::atomic<bool> standby{false};

}  // namespace

bool failover_enabled()
{
    return enabled.load(std::memory_order_acquire);
}

bool failover_is_standby()
{
    return standby.load(std::memory_order_acquire);
}

void set_failover_state(bool is_enabled, bool is_standby)
{
    standby.store(is_standby, std::memory_order_release);
    enabled.store(is_enabled, std::memory_order_release);
}
