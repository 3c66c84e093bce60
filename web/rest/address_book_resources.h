// A domain's shared address book and its button lists for an administrator's
// client: /rest/domain/<d>/adrbook (the shared entries; one added or changed
// through the address book forms' entry save) and /buttonlists[/<account>]
// (the lists an account may choose; named lists created and deleted). Rows
// taken by id must be the domain's. Control half, ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

void rest_domain_adrbook(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
// call.args[0]: the account whose personal list is offered too; may be empty.
void rest_domain_buttonlists(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
