#include "server/failover_config.h"

#include "runtime/settings/failover_state.h"
#include "runtime/sync/boundary.h"

failover_config_duties failover_config_hooks;
VANTREL_BOUNDARY(failover_config_hooks, read_config)

void read_failover_config()
{
    if (failover_config_hooks.read_config) {
        failover_config_hooks.read_config();
        return;
    }
    set_failover_state(false, false);
}
