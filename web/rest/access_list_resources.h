// The installation's address access list (/rest/system/access[/<ids>]):
// the trusted and blocked prefixes as stored, with the time a listing the
// system made has left; adding or updating a prefix and deleting rows
// change the live lists the services consult as well. System
// administrators only. Control half, ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

// call.args: the ids element (comma-separated row ids for DELETE).
void rest_system_access(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
