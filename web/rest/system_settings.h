// The installation's numbered settings by name at /rest/system/config, for
// system administrators: secrets are shown as "***" and never written back;
// the master administrator's name and password (99, 100) are the super
// administrator's alone, and a system administrator's session edits its own
// "admins" row instead. Every numbered setting is listed and may be
// written; a write the caller may not make (the owner table, the master
// login, the column key), a name of no setting or a value its setting
// never takes is refused in words, and nothing of that body is stored.
// Beside them the failover settings. Control half,
// ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

void rest_system_config(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
// The standby's failover settings at /rest/system/failover, for system
// administrators: GET shows them (action headers as "***"), POST and PUT
// set the members given and write the failover file; the answer is "true",
// or "false" when the file could not be written.
void rest_system_failover(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
