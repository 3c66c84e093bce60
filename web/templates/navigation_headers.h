// The navigation headers of the administration pages: the row of main tabs
// and the row of sub tabs, classic ("header1", "header2") and newer layout
// ("header1_v4", "header2_v4"). Items may carry a page condition, take their
// labels from the "menu" dictionary file and mark the current tab from a
// session variable; the sub-tab rows grow tabs for watched call queues,
// address books and an external application. ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// The include keywords; each writes one piece per tab to page_parts. Called
// by the include frame for a live session with output not hidden.
void header1(http_request& request, const str& include_text) REQUIRES(ctrl_run_mutex);
void header1_v4(http_request& request, const str& include_text) REQUIRES(ctrl_run_mutex);
void header2(http_request& request, const str& include_text) REQUIRES(ctrl_run_mutex);
void header2_v4(http_request& request, const str& include_text) REQUIRES(ctrl_run_mutex);

// The file the external application is described in ("vendor" and "url"
// lines); tests point it elsewhere.
extern str& external_application_file;
