// Helpers shared by the resolver's own files only: its log lines, the name
// preparation of lookups and requests, and the configured servers and search
// domain, taken again only when the resolver file changed.
#pragma once
#include <vector>

#include "core/string/str.h"

// Call sites ask dns_log_on first and format only when it answers true.
bool dns_log_on(int level);
void dns_log(int level, const str& text);

// Lower case, and the search domain appended to a name of one label; a name
// ending in a dot is absolute: the dot goes and nothing is appended.
str prepare_dns_name(const str& name);
// The cache key: type name, a blank, the name.
str dns_cache_key(int type, const str& name);

// The servers (raw bytes, configured order) and the search domain of the
// resolver file, asked of the interface unit again only when the file's
// identity, size or modification time changed since the last call.
std::vector<str> dns_configured_servers();
str dns_default_domain();
