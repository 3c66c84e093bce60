// The hold-music sources of the system (/rest/system/moh[/<id>], every
// row) and of one domain (/rest/domain/<d>/moh[/<id>], its rows only):
// listed, added, changed and deleted with their files. A domain
// administrator never reaches or moves another domain's source, nor points
// one at a file of the shared folder that only others' sources (or the
// system) use. Control half, ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

// call.args: the row id element.
void rest_system_moh(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
void rest_domain_moh(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
