// The JSON REST CRM: calls named by a "method" parameter ("login",
// "set_entry", "get_entry_list", "set_relationship") with their JSON in the
// query's rest_data. Records the call in the module "Calls", looks up the
// other party in "Contacts" by work phone and relates the two.
// ctrl_run_mutex held.
#pragma once
#include "clients/http_client.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class crm;

// rest_data goes out percent-encoded; logged is the same call with its
// password hash and session shown as "***".
void crm_send_rest(crm& exchange, const str& method, const str& rest_data, const str& logged_rest_data,
                   webclient_callback handler) REQUIRES(ctrl_run_mutex);
void crm_rest_login(crm& exchange) REQUIRES(ctrl_run_mutex);
void crm_rest_read_login(crm& exchange, const str& body) REQUIRES(ctrl_run_mutex);
void crm_add_call(crm& exchange) REQUIRES(ctrl_run_mutex);
void crm_read_call(crm& exchange, const str& body) REQUIRES(ctrl_run_mutex);
void crm_rest_find_contact(crm& exchange) REQUIRES(ctrl_run_mutex);
void crm_rest_read_contacts(crm& exchange, const str& body) REQUIRES(ctrl_run_mutex);
void crm_relate_contact(crm& exchange, const str& module) REQUIRES(ctrl_run_mutex);
// The session a login answer carries ("id"), to keep it out of the log.
str crm_rest_session_of(const str& body);
