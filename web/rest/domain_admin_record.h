// A domain administrator's own record: /rest/domain/<d>/admin. GET shows
// the name, e-mail and phone of the administrator the web session logged in
// as (never the password); POST and PUT change the contact data and,
// when given, the password of an administrator of the domain. Control half,
// ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

void rest_domain_admin(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
