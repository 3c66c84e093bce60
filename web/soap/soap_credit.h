// Credit and queue agents over SOAP: AddCredit adds to the prepaid credit
// of a domain or an account (administrators only), AgentLogin and
// AgentLogout put an agent into or out of a queue (any session, for the
// agents it may act on). Control half, ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class session;

void soap_api_add_credit(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
void soap_api_agent_login(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
void soap_api_agent_logout(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
