// The include keywords that print page data: the domain pages
// ("json_domains", "domain_list", "domain_other_name_list"), the call tables
// ("call_list", "call_history"), and a domain's accounts, bindings and
// usable trunks as JSON ("json_user_list", "list_registrations",
// "list_trunks"). Entries of the keyword index in ssi_frame.cpp; each has
// the index's handler form and returns 0, or ssi_fell_through when its
// access test fails, so the frame logs the keyword as unknown.
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// The lists of every domain belong to the system's administrators: a domain
// administrator may load templates of his own, and they must not show him
// the other tenants.
int ssi_json_domains(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_domain_list(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_domain_other_name_list(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
// With a word after the keyword, or for a session that is no system
// administrator's, only the request's domain; else every domain.
int ssi_call_list(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_call_history(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// "call_records": the request's domain's trunk call records with their
// cost, filtered by the session variables "cdr_text", "cdr_dir" and
// "cdr_month" (call_record_rows_html), for a session that administers the
// domain; nothing for any other.
int ssi_call_records(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// "billing_records": the request's domain's charged calls of the month in
// the session variable "cdr_month" (billing_rows_html), for a session that
// administers the domain; the sum of their costs goes to the session
// variable "billing_total" for the page to show after the rows.
int ssi_billing_records(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// The type filter is the word after the keyword, else the session's
// "view_type"; "all" lists every type.
int ssi_json_user_list(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// Only for a request whose domain exists.
int ssi_list_registrations(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
int ssi_list_trunks(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
