// The include keyword of the system status page that lists the CSTA
// clients' monitors ("csta_session_list"): per monitor its row id, the
// session that holds it and the device it watches, as table cells. For the
// system's administrators only; below that level it falls through. An
// entry of the keyword index in ssi_frame.cpp. ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// Writes "<td>id</td><td>session</td><td>device</td>" per monitor in
// ascending id, the two texts escaped; nothing without monitors.
int ssi_csta_session_list(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
