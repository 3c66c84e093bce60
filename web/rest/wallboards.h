// Small read resources of the user pages and of queue wallboards:
// /rest/user/<user>/log (the extension's activity log; DELETE empties it),
// /rest/user/<user>/wallboard[/<queues>] (the queues the user works in or
// manages, or the day's statistics of some of them) and
// /rest/acd/<queue>/wallboard (a queue's statistics for its domain's
// administrators). A user sees only the queues they work in or manage.
// Control half, ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

void rest_user_log(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
// call.args[0]: the comma-separated queue names (empty without).
void rest_user_wallboard(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
void rest_acd_wallboard(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
