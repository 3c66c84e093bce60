// Small services of the administration pages: the software update started
// from an update list and its progress polled, and the local address under
// which this host is reached from a given address. Control half,
// ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

// rest/system/swupdate: GET the progress; POST or PUT start the update
// from the body's "url" (the super administrator alone).
void rest_system_swupdate(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
// rest/system/getip[/<address>]: args[0] the address element.
void rest_system_getip(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
