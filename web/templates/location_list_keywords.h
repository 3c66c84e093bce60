// The include keyword "locations_list": the body rows of the emergency
// location table, each with a check box "loc_ID" for the page's actions, of
// the request's account when it has one, else of the request's domain.
// The include frame's keyword index calls it after its own checks (live
// session, output shown). ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// The rows by name, rows of one name by id as text; every cell escaped.
// account 0 selects by domain. Empty when no row is kept.
str location_rows_html(int account, int domain) REQUIRES(ctrl_run_mutex);

// Appends location_rows_html of the request as one piece; returns 0.
int ssi_locations_list(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
