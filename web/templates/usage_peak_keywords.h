// The include keywords that write the day's highest usage figures: the
// simultaneous calls of the system or of one trunk ("max_calls", the trunk's
// id in the session variable "trunk"), the registrations
// ("max_registrations") and the SIP or web traffic per slot in tenths
// ("max_traffic"). The include frame's keyword index calls them after its
// own checks (live session, output shown). ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// The traffic figure as the pages show it: the slot's count over 360 to one
// decimal, halves rounded up ("%d.%d").
str traffic_peak_text(int peak);

// Each appends its figure to request.page_parts and returns 0.
int ssi_max_calls(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_max_registrations(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
int ssi_max_traffic(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
