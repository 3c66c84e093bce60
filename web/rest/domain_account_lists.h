// A domain's account lists and counters for an administrator's client:
// /rest/domain/<d>/users, /userlist/<type>, /status/<what>, /srvflags and
// /system_setting/<name> (the two password settings a domain administrator's
// client must know). None of them changes anything. Control half,
// ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

void rest_domain_users(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
// call.args[0]: the account type, empty for every type.
void rest_domain_userlist(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
// call.args[0]: "total", "registrations" or an account type.
void rest_domain_status(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
void rest_domain_srvflags(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
// call.args[0]: "password_policy" or "allow_empty_passwords".
void rest_domain_system_setting(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
