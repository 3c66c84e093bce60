// A domain's rows as flat JSON objects, read and written by its
// administrators: /rest/domain/<d>/settings (the domain's row),
// /edit_trunk/<id>, /edit_adrbook/<id> and /user_settings/<account> (an
// account's three rows merged). Rows taken by id must be the domain's;
// stored credentials are written but never shown. Control half,
// ctrl_run_mutex held.
#pragma once
#include <algorithm>
#include <initializer_list>
#include <map>
#include <set>

#include "core/string/str.h"
#include "db/column_rules.h"
#include "db/schema.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/domain_reader.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class table;
struct rest_call;

// The row as "{\"column\":\"value\",...}" in column order, every value a JSON
// string; encrypted columns (passwords, PINs, keys) and those named in
// left_out are not shown. A missing row gives "{}".
template <class C>
str rest_row_json(const typed_table<C>& rows, int row, std::initializer_list<C> left_out) REQUIRES(ctrl_run_mutex);
// The values rest_row_json shows, by column name.
template <class C>
std::map<str, str> rest_row_values(const typed_table<C>& rows, int row, std::initializer_list<C> left_out)
    REQUIRES(ctrl_run_mutex);
// The same for a table reached by name (an account's type table).
str rest_row_json(const table& rows, int row, const std::set<str>& left_out) REQUIRES(ctrl_run_mutex);
// Column names and their values as rest_row_json writes them.
str rest_members_json(const std::map<str, str>& values);

template <class C>
str rest_row_json(const typed_table<C>& rows, int row, std::initializer_list<C> left_out)
{
    return rest_members_json(rest_row_values(rows, row, left_out));
}

template <class C>
std::map<str, str> rest_row_values(const typed_table<C>& rows, int row, std::initializer_list<C> left_out)
{
    std::map<str, str> values;
    if (rows.exists(row)) {
        for (int i = 0; i < typed_table<C>::column_count; i++) {
            const C column = C(i);
            if (rows.is_encrypted(column) ||
                std::find(left_out.begin(), left_out.end(), column) != left_out.end())
                continue;
            values[str(rows.name_of(column))] = rows.get(row, column);
        }
    }
    return values;
}
// The members of a top-level JSON object by name, each its string value (the
// empty text for a number, boolean, array or object); none for other bodies.
std::map<str, str> rest_body_members(const str& body);

// The rights of a caller that passed the domain administrator check of the
// domain, as the accounts unit takes them: a system administrator's or that
// domain's administrator's, whatever a body says; "domain" is the domain.
account_requester rest_domain_requester(http_request& connection, int domain) REQUIRES(ctrl_run_mutex);
// Those rights alone: the super administrator's, a system administrator's
// or a domain administrator's.
account_requester::rights rest_rights(http_request& connection) REQUIRES(ctrl_run_mutex);

// The role, as the column rules take it, of a caller that passed the
// domain administrator check of a domain.
writer_role rest_writer_role(http_request& connection) REQUIRES(ctrl_run_mutex);
// What that caller may name and reach among the domains and what belongs
// to them.
domain_reader rest_reader(http_request& connection) REQUIRES(ctrl_run_mutex);
// Answers a write the column rules refused, and why: 404 for a value naming
// a row the domain may not use (as for a row that is not there), else 403;
// the body is {"error":"<column>: <reason>"}.
void rest_refuse_write(http_request& connection, const str& column, const str& reason) REQUIRES(ctrl_run_mutex);
// Answers a value refused for its form (a word outside the column's list, a
// password the policy refuses, a name in use): 400 with the same body.
void rest_refuse_value(http_request& connection, const str& column, const str& reason) REQUIRES(ctrl_run_mutex);

void rest_domain_settings(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
// call.args[0]: the row id.
void rest_domain_edit_trunk(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
void rest_domain_edit_adrbook(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
// call.args[0]: the account name.
void rest_domain_user_settings(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
