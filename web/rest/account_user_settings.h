// /rest/domain/<domain>/account/<account>/user_settings: an extension's own
// settings, read as one JSON document and changed as a list of name-value
// pairs by its user or an administrator of its domain; the same list
// creates an emergency location and carries the CardDAV authorisation and
// log-out. Runs with ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

void rest_account_user_settings(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
