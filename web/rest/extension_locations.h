// The emergency locations of a domain's extensions for its administrators:
// /rest/domain/<d>/location. GET gives, for every extension, the location
// that applies (its own choice or the domain's default) with the address,
// and the locations it may choose from; POST and PUT give an extension,
// named by an alias, a location of the domain. Control half, ctrl_run_mutex
// held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

void rest_domain_location(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
