// A domain's limits and account data that only the installation's
// administrators change: account and call limits, country code, billing
// contact, transcription, visibility, the domain's names and its domain
// administrators. Control half, ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

// rest/domain/<domain>/config.
void rest_domain_config(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
