// The choices of the account and domain pages: the dial plans a domain may
// use, as JSON for the browser client ("json_dialplans") and as a select box
// ("dialplan_select"), and the locations an account may pick
// ("location_select"). Entries of the keyword index in ssi_frame.cpp; each
// appends to the page and returns 0. ctrl_run_mutex held.
#pragma once
#include <set>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// The domain's own dial plans and the global ones, each once, ascending.
std::set<int> domain_dial_plans(int domain) REQUIRES(ctrl_run_mutex);

int ssi_json_dialplans(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// Word 1: the session variable of the current choice; word 2: the field
// name; word 3: the page's dictionary entry of the empty first option;
// word 4, when given: the select's id, which the page's label names.
int ssi_dialplan_select(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
// As "dialplan_select": the request account's own locations first, then
// those its domain shares.
int ssi_location_select(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
