// The control half's side of the registration conversation over the message
// link: the engine registrar's messages (policy question, reported request,
// plain refresh, end of a binding, password question, the subscription CSeq
// numbers it mirrors into "cseqs") are read here and handed to the control
// half's registrar, whose answers are built here as commands. Everything
// runs with ctrl_run_mutex held: the handlers on the control timer thread
// inside the link's dispatch, the builders wherever the registrar runs.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"
#include "server/link_messages.h"

// GetRegisterPolicy and RegisterRequest as the link's table reads them: the
// engine registrar fills the same structs.
using get_register_policy_input = get_register_policy_message;
using registration_request_input = register_request_message;

// The control half's registrar sits above this layer; the start-up wiring
// joins it. A message whose duty is missing is logged and dropped.
struct registration_link_duties {
    void (*get_register_policy)(const get_register_policy_input& input) = nullptr;
    void (*registration_request)(const registration_request_input& input) = nullptr;
    void (*registration_request_update)(const str& call_id, uint32_t cseq, const str& expires,
                                        const str& body) = nullptr;
    void (*registration_expired)(const str& call_id) = nullptr;
    // RequestPassword: the password of the enabled account named user in the
    // domain named domain; false when there is none.
    bool (*account_password)(const str& user, const str& domain, str& password) = nullptr;
};
extern registration_link_duties registration_link_hooks;

// Handlers of the engine's messages; each takes its message as the engine
// posted it (ctrl/engine_link.h reads a text into it).
void soap_get_register_policy(const get_register_policy_input& input) REQUIRES(ctrl_run_mutex);
void soap_register_request(const registration_request_input& input) REQUIRES(ctrl_run_mutex);
void soap_rru(const rru_message& message) REQUIRES(ctrl_run_mutex);
void soap_register_expires(const register_expires_message& message) REQUIRES(ctrl_run_mutex);
// CSeqSet: the row of the Call-ID and tag gets the number and an expiry one
// day from now (made when there is none).
void soap_cseq_set(const cseq_set_message& message) REQUIRES(ctrl_run_mutex);
// CSeqDelete: every row of the Call-ID and exactly that tag goes.
void soap_cseq_delete(const cseq_delete_message& message) REQUIRES(ctrl_run_mutex);
// RequestPassword: always answered with SendPassword, which carries only the
// index when the account is unknown.
void soap_request_password(const request_password_message& message) REQUIRES(ctrl_run_mutex);

// Commands to the engine.
// SetRegisterPolicy: the credentials and the domain only when found.
void send_set_register_policy(bool found, int domain, const get_register_policy_input& input, const str& trusted,
                              const str& realm, const str& user, const str& password);
// RegisterResponse for the request's Call-ID and the CSeq given.
void send_register_response(const registration_request_input& input, uint32_t cseq, int code, const str& reason,
                            int expires);
// SetPassword: the binding of the Call-ID checks its next request against it.
void send_set_password(const str& call_id, const str& password);
// SendPassword: empty texts leave their elements out.
void send_send_password(const str& index, const str& user, const str& password);
// At start-up: one CSeqLoad per row of "cseqs" whose expiry lies ahead, in
// ascending row order; every other row is removed.
void send_cseq_load() REQUIRES(ctrl_run_mutex);
// At start-up, after the kept rows moved onto this process's clock: one
// RestoreBinding per row of "registrations" with time left, REGISTER binding
// or subscription, so that the engine holds each as it held it before the
// restart, and reports its end when that time has run out.
void send_kept_bindings() REQUIRES(ctrl_run_mutex);
