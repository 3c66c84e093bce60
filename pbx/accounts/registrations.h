// The control half's registrar in its least form: it answers the engine
// registrar's policy question and decides every reported REGISTER or
// SUBSCRIBE (who may bind, for how long, how many bindings an account may
// hold), and keeps one row of "registrations" per binding it granted, which
// a refresh moves on and the binding's end removes. Everything runs with
// ctrl_run_mutex held, called by the engine link's handlers.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "ctrl/registration_link.h"
#include "runtime/sync/half_mutexes.h"

// Settings the registrar reads.
struct registration_setting {
    enum : int { min_expires = 131, max_expires = 132, sub_expires = 133, save_registration = 134, max_regs = 146 };
};

// SetRegisterPolicy for the question: found when the To account exists;
// the credentials (the From extension's auth_adr and password, realm and
// user from the From URI) only when From and To are accounts of one domain
// and From is an extension.
void get_register_policy(const get_register_policy_input& input) REQUIRES(ctrl_run_mutex);

// The decision on one reported request.
struct registration_decision {
    int code = 200;
    str reason;
    int expires = 0;
};
// Works the decision out without acting on it.
registration_decision decide_registration(const registration_request_input& input) REQUIRES(ctrl_run_mutex);
// Answers the request with exactly one RegisterResponse and, when it is
// granted, keeps its row of "registrations" (removed for expiry 0, and every
// row of the account and event for a Contact "*").
void registration_request(const registration_request_input& input) REQUIRES(ctrl_run_mutex);
// A plain refresh the engine answered itself: the row of the Call-ID gets
// its new expiry, within the bounds the last request was granted under.
void registration_request_update(const str& call_id, uint32_t cseq, const str& expires, const str& body)
    REQUIRES(ctrl_run_mutex);
// The engine's binding has gone: its row goes.
void registration_expired(const str& call_id) REQUIRES(ctrl_run_mutex);
// After an extension's password changed: SetPassword to every binding of the
// account that has not expired.
void push_registration_password(int account) REQUIRES(ctrl_run_mutex);
// For RequestPassword: the password of the enabled extension named user in
// the domain named domain.
bool registration_account_password(const str& user, const str& domain, str& password) REQUIRES(ctrl_run_mutex);
