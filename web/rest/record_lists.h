// Two read-only lists of the installation: the stored call records, newest
// first, a page at a time or their number; and every trunk with its domain
// and switches. Control half, ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

// rest/system/cdr[/<range>]: args[0] "count" or "from-to".
void rest_system_cdr(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
// rest/system/trunks.
void rest_system_trunks(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
