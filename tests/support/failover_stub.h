// Stands in for the primary/standby failover of the integrations until that
// unit lands: tests choose whether failover is configured and the state.
#pragma once

bool failover_enabled();
bool failover_is_standby();
void set_failover_state(bool enabled, bool standby);
