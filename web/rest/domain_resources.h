// A domain's rows as flat JSON objects, read and written by its
// administrators: /rest/domain/<d>/settings (the domain's row),
// /edit_trunk/<id>, /edit_adrbook/<id> and /user_settings/<account> (an
// account's three rows merged). Rows taken by id must be the domain's;
// stored credentials are written but never shown. Control half,
// ctrl_run_mutex held.
#pragma once
#include <map>
#include <set>

#include "core/string/str.h"
#include "pbx/accounts/account_requester.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class table;
struct rest_call;

// The row as "{\"column\":\"value\",...}" in column order, every value a JSON
// string; encrypted columns (passwords, PINs, keys) and those named in
// left_out are not shown. A missing row gives "{}".
str rest_row_json(const table& rows, int row, const std::set<str>& left_out) REQUIRES(ctrl_run_mutex);
// The members of a top-level JSON object by name, each its string value (the
// empty text for a number, boolean, array or object); none for other bodies.
std::map<str, str> rest_body_members(const str& body);

// The rights of a caller that passed the domain administrator check of the
// domain, as the accounts unit takes them: a system administrator's or that
// domain's administrator's, whatever a body says; "domain" is the domain.
account_requester rest_domain_requester(http_request& connection, int domain) REQUIRES(ctrl_run_mutex);

void rest_domain_settings(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
// call.args[0]: the row id.
void rest_domain_edit_trunk(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
void rest_domain_edit_adrbook(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
// call.args[0]: the account name.
void rest_domain_user_settings(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
