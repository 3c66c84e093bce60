// Failover state of an installation without a standby link: nothing is
// configured, so nothing stops the writing of settings and rows.
#include "server/failover_state.h"

bool failover_enabled()
{
    return false;
}

bool failover_is_standby()
{
    return false;
}

void read_failover_config()
{
}
