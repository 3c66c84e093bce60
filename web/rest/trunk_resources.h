// A domain's trunks and dial plans for an administrator's client:
// /rest/domain/<d>/domain_trunks (the summary list; a posted trunk form saved
// through the trunk administration's hooks), /dialplans (the plans the
// domain may use; a new plan by name) and /edit_dialplan/<id> (one plan with
// its entries). Plans and trunks taken by id must be the domain's. Control
// half, ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

void rest_domain_trunks(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
void rest_domain_dialplans(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
// call.args[0]: the dial plan id.
void rest_domain_edit_dialplan(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
