// The include keywords of the log pages: "rlog" writes the installation's
// kept log lines, "dlog" those of the request's domain, one paragraph per
// line (level, local date and time, text) and one more for a line's
// attached block. Log lines carry what callers sent and what other tenants
// did, so "rlog" is for the system's administrators and "dlog" for those who
// administer the request's domain; anyone else falls through to an unknown
// keyword. Both show only what web/server/shown_log.h shows the viewer. Entries of the keyword index in ssi_frame.cpp; ctrl_run_mutex
// held, log_mutex taken briefly inside.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

int ssi_rlog(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_dlog(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
