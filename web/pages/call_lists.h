// The two call tables of the administration pages: the calls in progress
// (call objects) and the call history of the trunk call records. Both give
// only the "<tr>" lines, for the page to place inside its table; with
// domain_only they cover the request's domain, else the whole system (the
// domain still chooses how parties read). Control half, ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// Oldest call object first, each row with a delete control that posts
// "delete_call" with the session's token to page.
str active_call_rows_html(bool domain_only, const str& page, int domain, const str& token) REQUIRES(ctrl_run_mutex);
// The newest list_size records, newest first; the system-wide rows add the
// domain column.
str call_log_rows_html(bool domain_only, int domain, int list_size) REQUIRES(ctrl_run_mutex);
// The history's length from the setting cdr_list_size: 30 unless it holds a
// number.
int call_log_list_size();
