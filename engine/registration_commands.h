// The engine's side of the registration conversation over the message link:
// the registrar's messages to the control half (the policy question, the
// reported request, the plain refresh, the end of a binding, the password
// question of a PUBLISH) and the handlers of the control half's answers
// (policy, decision, passwords, stored subscription CSeq numbers). Builders
// run on any engine thread that holds srv_run_mutex and only post; handlers
// run on the engine timer thread inside the link's dispatch.
#pragma once
#include <cstdint>

#include "runtime/sync/half_mutexes.h"
#include "sip/registration/reg_in.h"

class str;

// GetRegisterPolicy: the registrar asks once per binding whether the account
// exists and with which credentials to check it.
void post_get_register_policy(const str& call_id, const str& source_text, const str& from, const str& to);
// RegisterRequest: every request that is not a plain refresh, for the
// control half to decide.
void post_register_request(const registrar_functions::register_report& report);
// RRU: a plain refresh the registrar answered itself; the Body element only
// when the request had one.
void post_rru(const str& call_id, uint32_t cseq, const str& expires, const str& body);
// RegisterExpires: the binding has gone.
void post_register_expires(const str& call_id);
// RequestPassword: the credentials of a parked PUBLISH.
void post_request_password(const str& index, const str& user, const str& domain);

// SetRegisterPolicy: the policy stored in the binding of CallID, whose held
// requests then run again.
void soap_register_policy_set(const str& inner_text) REQUIRES(srv_run_mutex);
// RegisterResponse: the decision on the queued request of that CSeq.
void soap_register_response(const str& inner_text) REQUIRES(srv_run_mutex);
// SetPassword: a binding's new password, checked at its next request.
void soap_set_password(const str& inner_text) REQUIRES(srv_run_mutex);
// SendPassword: the credentials of a parked PUBLISH.
void soap_send_password(const str& inner_text) REQUIRES(srv_run_mutex);
// LyncUpdate: an account's Lync settings and number of calls for its Lync
// presence client.
void soap_lync_update(const str& inner_text) REQUIRES(srv_run_mutex);
// CSeqLoad: a stored subscription dialog continues above its stored number.
void soap_cseq_load(const str& inner_text) REQUIRES(srv_run_mutex);
