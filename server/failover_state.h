// The primary/standby failover state as the rest of the process asks it. A
// single installation has no standby: failover is off, and the settings file
// and table rows are always written. The failover link, once it exists,
// keeps the real state here.
#pragma once

// A failover check interval is configured.
bool failover_enabled();
// This installation is a standby that has not taken over.
bool failover_is_standby();
// Reads the failover configuration of the server directory; start-up calls it
// before the settings and tables are loaded.
void read_failover_config();
