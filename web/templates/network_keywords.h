// The include keywords of the system status pages that show the server's
// network view: its DNS servers ("dns_servers"), its own addresses
// ("pbx_server_ip"), the SIP packet counts ("packet_stat"), the resolver's
// cache ("dns_cache"), and the emptying of the cache of own-address choices
// ("reset_ip_cache"). All but "pbx_server_ip" are for the system's
// administrators and fall through below that level. Entries of the keyword
// index in ssi_frame.cpp; each returns 0. ctrl_run_mutex held.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// The addresses of an interface map (name to dotted address), each once, in
// ascending byte order, separated by blanks; empty for an empty map.
str own_address_list(const std::map<str, str>& interface_addresses);

int ssi_dns_servers(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_pbx_server_ip(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_packet_stat(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_reset_ip_cache(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_dns_cache(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
