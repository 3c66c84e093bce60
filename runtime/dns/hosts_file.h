// The host table (/etc/hosts) as the resolver's first answer for A and AAAA
// lookups: read at most every 2 s, parsed only when its text changed.
// Used by cache_lookup on the engine half, under srv_run_mutex.
#pragma once
#include "core/string/str.h"

// Where the table is read; tests point it at a file of their own.
extern const char* hosts_file_path;

// The address text written before the name (lower case, as cache_lookup
// prepares it) in the table; empty when the name is not there.
str hosts_lookup(const str& name);
