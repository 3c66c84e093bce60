// The registration queries of the SOAP API, read-only over the
// "registrations" rows: an account's bindings and subscriptions, the
// REGISTER bindings of a domain, and a count for the system, a domain or an
// account. Administrators only. Control half, ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class session;

void soap_api_get_registrations(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
void soap_api_get_registration_count(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
// Answers the bare response element: outside programs read it without an
// envelope.
void soap_api_count_registrations(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
