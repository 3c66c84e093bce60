// Provisioning files over HTTP and HTTPS: the router's hand-off for paths
// under "prov/" and "provisioning/". Finds the entry the name matches, the
// accounts the phone serves (from its MAC, the logged-in session or the
// credentials it sends), challenges or refuses when needed, and answers with
// the rendered file.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// parameters: the query's and the router's ("body", "resource", "host",
// "user-agent"). The variables the server sets for the renderer are never
// taken from the query.
void serve_provisioning_request(http_request& connection, const str& file, const str& request_text,
                                const std::map<str, str>& parameters) REQUIRES(ctrl_run_mutex);
