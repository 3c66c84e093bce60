// The personal settings of an extension as its user pages read and write
// them: /rest/domain/<d>/account/<a>/user_settings. GET gives the fixed list
// of settings; POST and PUT write only names of that list, remember the
// fields of a new emergency location, and carry the authorisation and the
// log-out of the account's CardDAV contact synchronisation, which lives in
// the sync code reached through carddav_hooks. Control half, ctrl_run_mutex
// held.
#pragma once
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

// The sync code's side of an account's CardDAV contact synchronisation, one
// state per account. Until it is installed, a request that carries a
// CardDAV command is answered 404 "notfound".
struct carddav_duties {
    // The account has a synchronisation state.
    bool (*has_state)(int account) = nullptr;
    // Creates the state when there is none and starts the authorisation
    // with the code from the contact provider.
    void (*authorize)(int domain, int account, const str& code) = nullptr;
    // Starts a synchronisation of the account's existing state.
    void (*sync_collection)(int account) = nullptr;
    // Drops the account's state.
    void (*log_out)(int account) = nullptr;
};
extern carddav_duties carddav_hooks;

// The settings the resource shows and writes, in the order of its reply.
const std::vector<str>& user_settings_names();

void rest_account_user_settings(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
