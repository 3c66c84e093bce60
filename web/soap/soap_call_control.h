// Call control and device features posted as SOAP: make, clear and pick up
// calls, single-step transfer, do not disturb and forwarding (answered in
// the CSTA edition 4 vocabulary, faults with status 500), and the API's
// ReferCallRequest, which transfers a user's current call. A session other
// than an administrator's acts only on its own account, or on its domain's
// accounts for a domain administrator. Control half, ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class session;

// Whether the session may act on the account: administrators on every
// account, the others as CSTA sessions may.
bool soap_may_act_on(const session& requester, int account) REQUIRES(ctrl_run_mutex);

void soap_csta_make_call(session& requester, const str& inner, int& status, str& reason, str& answer)
    REQUIRES(ctrl_run_mutex);
void soap_csta_clear_call(session& requester, const str& inner, int& status, str& reason, str& answer)
    REQUIRES(ctrl_run_mutex);
void soap_csta_directed_pickup(session& requester, const str& inner, int& status, str& reason, str& answer)
    REQUIRES(ctrl_run_mutex);
void soap_csta_transfer_call(session& requester, const str& inner, int& status, str& reason, str& answer)
    REQUIRES(ctrl_run_mutex);
void soap_csta_get_dnd(session& requester, const str& inner, int& status, str& reason, str& answer)
    REQUIRES(ctrl_run_mutex);
void soap_csta_set_dnd(session& requester, const str& inner, int& status, str& reason, str& answer)
    REQUIRES(ctrl_run_mutex);
void soap_csta_get_forwarding(session& requester, const str& inner, int& status, str& reason, str& answer)
    REQUIRES(ctrl_run_mutex);
void soap_csta_set_forwarding(session& requester, const str& inner, int& status, str& reason, str& answer)
    REQUIRES(ctrl_run_mutex);

void soap_api_refer_call(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
