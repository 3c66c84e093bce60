// The engine's side of the registration conversation over the message link:
// the handlers of the control half's answers to the registrar's messages
// (policy, decision, passwords, stored subscription CSeq numbers), run on
// the engine timer thread inside the link's dispatch. The registrar's
// messages themselves are posted from server/engine_messages.h.
#pragma once
#include <cstdint>

#include "runtime/sync/half_mutexes.h"
#include "server/link_messages.h"

// SetRegisterPolicy: the policy stored in the binding of CallID, whose held
// requests then run again.
void soap_register_policy_set(const set_register_policy_command& command) REQUIRES(srv_run_mutex);
// RegisterResponse: the decision on the queued request of that CSeq.
void soap_register_response(const register_response_command& command) REQUIRES(srv_run_mutex);
// SetPassword: a binding's new password, checked at its next request.
void soap_set_password(const set_password_command& command) REQUIRES(srv_run_mutex);
// SendPassword: the credentials of a parked PUBLISH.
void soap_send_password(const send_password_command& command) REQUIRES(srv_run_mutex);
// LyncUpdate: an account's Lync settings and number of calls for its Lync
// presence client.
void soap_lync_update(const lync_presence_command& command) REQUIRES(srv_run_mutex);
// CSeqLoad: a stored subscription dialog continues above its stored number.
void soap_cseq_load(const cseq_load_command& command) REQUIRES(srv_run_mutex);
// RestoreBinding: a binding kept across a restart is made again as the
// 200 of its REGISTER made it.
void soap_restore_binding(const restore_binding_command& command) REQUIRES(srv_run_mutex);
