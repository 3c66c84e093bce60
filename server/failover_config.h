// The failover configuration of the server directory. A single installation
// has none, so failover stays off; the failover link, once it exists, reads
// its file here and sets the state the writers of files ask.
#pragma once

// Reads the failover configuration of the server directory; start-up calls it
// before the settings and tables are loaded.
void read_failover_config();
