// The dial plan forms: creating a plan ("adddialplan"), choosing the plan a
// page edits ("dialplanedit"), saving its name and entries from the entry
// table or a CSV text ("savedial"), deleting a plan ("dialplandel") and one
// entry ("dialentrydel"). Only plans of the session's domain are touched.
// ctrl_run_mutex held.
#pragma once
#include <map>

#include "core/string/str.h"
#include "db/column_rules.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class session;

// The most entries a CSV text may give a plan; a longer text changes
// nothing and sets the session variable "dial_plan_refused" to "size".
constexpr int max_imported_dial_plan_entries = 1000;

// Saves the plan the fields or the session name, as far as the role may
// write its columns; an entry naming another domain's trunk or account
// refuses the save, with the reason in the session's "write_refused".
void save_dial_plan(session& web_session, const std::map<str, str>& fields, writer_role role)
    REQUIRES(ctrl_run_mutex);

void add_dial_plan_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void save_dial_plan_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void edit_dial_plan_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_dial_plan_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_dial_plan_entry_form(http_request& connection) REQUIRES(ctrl_run_mutex);
