// The names of an account for its domain's administrators:
// /rest/account/<user@domain>/alias[/<id>]. GET lists them with the primary
// one marked; POST adds a name, PUT changes one of the account's names or
// its announcement recording ("audio/wav"), DELETE removes one as long as
// another remains. Names are kept in lower case and never empty or another
// account's. Control half, ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

// call.args: the request's content type and the id element (empty without).
void rest_account_alias(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
