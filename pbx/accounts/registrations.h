// The control half's registrar: it answers the engine registrar's policy
// question and decides every reported REGISTER or SUBSCRIBE (who may bind,
// for how long, how many bindings and subscriptions an account may hold),
// keeps one row of "registrations" per binding it granted, which a refresh
// moves on and the binding's end removes, and reports every change of a
// phone's registration. Everything runs with ctrl_run_mutex held, called by
// the engine link's handlers.
#pragma once
#include <cstdint>
#include <set>

#include "core/string/str.h"
#include "ctrl/registration_link.h"
#include "pbx/accounts/account_requester.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"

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
// row of the account and event for a Contact "*"), and sends a new
// subscription its first notification.
void registration_request(const registration_request_input& input) REQUIRES(ctrl_run_mutex);
// A plain refresh the engine answered itself: the row of the Call-ID gets
// its new expiry, within the bounds the last request was granted under. A
// browser's binding keeps the day it was granted.
void registration_request_update(const str& call_id, uint32_t cseq, const str& expires, const str& body)
    REQUIRES(ctrl_run_mutex);
// The engine's binding has gone: its row goes; the end of a REGISTER binding
// is reported.
void registration_expired(const str& call_id) REQUIRES(ctrl_run_mutex);
// A change of the account's registration: logged at the level the
// extension's log_register names, told to the administrators when it says
// so, and always sent as the extension's status.
void registration_mail(int account, const str& text) REQUIRES(ctrl_run_mutex);
// The client of an extension-log entry made on behalf of a binding: its
// variable "ipadr" holds the row's address, nothing else is set.
account_requester registration_session(int row) REQUIRES(ctrl_run_mutex);
// False for a row whose expiry lies a second and a half or more before now;
// such a row is removed on the way. A row without expiry is valid.
bool registration_valid(int row, const rtimestamp& now) REQUIRES(ctrl_run_mutex);
// The current bindings (empty event) or subscriptions of the event that
// concern the account: its own rows and those that watch it through a list.
std::set<int> account_registrations(int account, const str& event) REQUIRES(ctrl_run_mutex);
// The current REGISTER bindings of the domain's enabled extensions, counted
// as account_registrations counts them.
int domain_registration_count(int domain) REQUIRES(ctrl_run_mutex);
// Removes every row whose registering or watched account is this one.
void clear_account_registrations(int account) REQUIRES(ctrl_run_mutex);
// Whether the watcher may subscribe to the dialogs of the watched account:
// its dialog_subscribe patterns, none meaning everybody of the domain.
bool dialog_subscribe_allowed(int watched, int watcher) REQUIRES(ctrl_run_mutex);
// Whether the comma-separated header list holds the token (lower case),
// parameters after ";" ignored.
bool list_contains_token(const str& list, const str& token);
// Subscriptions one watcher account may hold at once.
constexpr int max_subscriptions_per_account = 200;
// After an extension's password changed: SetPassword to every binding and
// subscription of the account that is still valid; expired rows go on the way.
void push_registration_password(int account) REQUIRES(ctrl_run_mutex);
// Asks each phone registered for the account (its REGISTER bindings, expired
// or not) to check its configuration, and to reboot when reboot is set.
void send_check_sync(int account, bool reboot) REQUIRES(ctrl_run_mutex);
// For RequestPassword: the password of the enabled extension named user in
// the domain named domain.
bool registration_account_password(const str& user, const str& domain, str& password) REQUIRES(ctrl_run_mutex);
// Registers the functions above that answer the engine registrar's messages
// (registration_link_hooks of ctrl/registration_link.h).
void register_registration_link();
