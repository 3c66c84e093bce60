// The action URLs of a domain (the addresses its events are reported to)
// and its notification URL for the domain's administrators:
// /rest/domain/<d>/actionurl_settings. GET shows the ten settings, never the
// action URL password; POST and PUT write these and the password by name,
// through the column rules, for every role alike. Any other column is
// refused in words and nothing of the request is stored. Control half,
// ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

void rest_domain_actionurl_settings(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
