// Failover configuration of an installation without a standby link: nothing
// is configured, so the failover state stays off.
#include "server/failover_config.h"

#include "runtime/settings/failover_state.h"

void read_failover_config()
{
    set_failover_state(false, false);
}
