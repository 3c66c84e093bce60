// Stands in for the primary/standby failover until that unit lands: off by
// default, so tables read and write their files.
#include "tests/support/failover_stub.h"

namespace {
bool enabled_now = false;
bool standby_now = false;
}  // namespace

bool failover_enabled()
{
    return enabled_now;
}

bool failover_is_standby()
{
    return standby_now;
}

void set_failover_state(bool enabled, bool standby)
{
    enabled_now = enabled;
    standby_now = standby;
}
