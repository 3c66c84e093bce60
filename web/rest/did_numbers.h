// Direct-inward-dialling numbers: account names in the form of telephone
// numbers, listed with the domains and accounts they may go to, added to an
// account (optionally as its outgoing caller number) and removed. Control
// half, ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

// rest/system/did.
void rest_system_did(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
