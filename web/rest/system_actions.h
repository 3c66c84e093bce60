// Small resources of the browser client's system pages: the public numbers,
// the language and time zone choices (open to everybody, as the login page
// reads them), the registration of the phones with their makers' redirect
// services, a test e-mail and the dictionary edit mode of the session.
// Control half, ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

void rest_system_numbers(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
void rest_system_localization(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
void rest_system_synckvir(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
void rest_system_testemail(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
void rest_system_editlang(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);

// The remote set-up of phones and gateways lives with provisioning, above
// this layer; the wiring fills the hook.
struct rest_provisioning_duties {
    void (*setup_phones)(http_request& connection, const str& method, const str& body) = nullptr;
};
extern rest_provisioning_duties rest_provisioning_hooks;
// "prov_phones": handed to the set-up; 404 while it is not installed.
void rest_system_prov_phones(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);

// The blank-separated words of the setting as a JSON array of strings;
// "[]" for an empty value or no setting.
str language_list_json(int setting_number);
