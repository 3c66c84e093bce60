// The failover configuration of the server directory. The failover monitor,
// above the server, reads its file through failover_config_hooks and sets
// the state the writers of files ask; without it, failover stays off.
#pragma once

struct failover_config_duties {
    void (*read_config)() = nullptr;
};
extern failover_config_duties failover_config_hooks;

// Reads the failover configuration of the server directory; start-up calls it
// before the settings and tables are loaded, the restart before it loads
// them again. ctrl_run_mutex held.
void read_failover_config();
