// The include keywords that fill the web session before a form page shows
// it: "set" and "allow" (fixed values from the template), "copytosess" (a
// request parameter, with the rights that guard "id" and "domain") and
// "load" (the numbered settings, a domain's log levels, or columns of one
// row of a table). A template may be a domain administrator's own, so
// "load" checks rights itself: the settings only for the system's
// administrators and never the secret ones; a row only of a domain the
// session administers, a user only his own account's rows; encrypted
// columns never. Entries of the keyword index in ssi_frame.cpp; each writes
// nothing and returns 0. ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class session;

// Whether the session may see and change the row of that table: system
// administrators any row in their reach (none of a domain the super
// administrator hid from them), domain administrators the rows of their
// domain (db/row_domains.h),
// users the rows of their own account. Rows that belong to no domain
// (installation-wide tables) are the system administrators' only.
bool session_may_load_row(const session& web_session, const str& table_name, int row) REQUIRES(ctrl_run_mutex);

int ssi_set(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_allow(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_copytosess(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_load(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
