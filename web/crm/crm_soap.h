// The hosted CRM service (type "sf"): a SOAP partner login (API 34.0) gives
// the session and the instance's server; Bearer REST calls query the
// contacts with the other party's number and create a task for the first
// one, and the query's answer is pushed to the account's web clients as
// "crmcontact". ctrl_run_mutex held.
#pragma once
#include "clients/http_client.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class crm;

// soap: the login (crm_address + path) or a Bearer call (server_url + path).
void crm_send_soap(crm& exchange, const str& method, bool soap, const str& path, const str& body,
                   webclient_callback handler) REQUIRES(ctrl_run_mutex);
void crm_soap_login(crm& exchange) REQUIRES(ctrl_run_mutex);
void crm_soap_read_login(crm& exchange, const str& body) REQUIRES(ctrl_run_mutex);
void crm_soap_find_contact(crm& exchange) REQUIRES(ctrl_run_mutex);
void crm_soap_read_contacts(crm& exchange, const str& body) REQUIRES(ctrl_run_mutex);

// The login request's envelope, credentials escaped.
str crm_soap_login_body(const str& username, const str& password);
// The number as the contact query writes it: ten characters as
// "(abc)+def-ghij", anything else URL-encoded.
str crm_soap_query_number(const str& normalized);
// The session a login answer carries, to keep it out of the log.
str crm_soap_session_of(const str& body);
