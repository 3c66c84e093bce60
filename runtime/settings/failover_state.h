// The primary/standby failover state as the rest of the process asks it:
// while a standby has not taken over, neither the settings file nor table
// rows are written. A single installation has no standby; the failover link
// keeps the real state here.
#pragma once

// A failover check interval is configured.
bool failover_enabled();
// This installation is a standby that has not taken over.
bool failover_is_standby();
// Set by the failover link when its configuration is read and when the state
// changes. Any thread.
void set_failover_state(bool enabled, bool standby);
