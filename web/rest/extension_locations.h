// The emergency locations of a domain's extensions for its administrators:
// /rest/domain/<d>/location. GET gives, for every extension, the location
// that applies (its own choice or the domain's default) with the address,
// and the locations it may choose from; POST and PUT give an extension,
// named by an alias, a location of the domain. Control half, ctrl_run_mutex
// held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

// A location the domain's extensions may be given: none (the empty text, back
// to the domain's default) or the id of a location of the domain. Another
// domain's address would go to the emergency service with their calls.
bool location_of_domain(int domain, const str& location) REQUIRES(ctrl_run_mutex);

void rest_domain_location(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
