// The names of an account for its domain's administrators:
// /rest/account/<user@domain>/alias[/<id>]. GET lists them with the primary
// one marked; POST adds a name, PUT changes one of the account's names or
// its announcement recording ("audio/wav"), DELETE removes one as long as
// another remains. Names are kept in lower case and never empty or another
// account's. Control half, ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

// call.args: the request's content type and the id element (empty without).
void rest_account_alias(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
// The name a typed display gives alias (0 for a new one) in the domain;
// empty when it would leave the alias without a name, take one another alias
// of the domain has, take another domain's number, or give a global number
// that the requester may not give (as account set-up rules for new
// accounts). Every REST face that names an alias asks here.
str alias_name(int domain, int alias, const str& display, bool may_give_global) REQUIRES(ctrl_run_mutex);
// Whether the request's sender may give a global ("+") number.
bool may_give_global_number(http_request& connection) REQUIRES(ctrl_run_mutex);
