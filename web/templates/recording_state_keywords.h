// The include keywords of the user's recording page: "recording" sets the
// session variables "idle", "rec", "adhoc" and "mute" from the user's
// connected call so that page conditions show the matching controls, and
// "count_domain_recordings" writes how many recordings the request's domain
// holds. Entries of the keyword index in ssi_frame.cpp; each returns 0.
// ctrl_run_mutex held.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// From the call of the account in "user": "idle" "true" when it has no
// connected leg (the other three then keep their values); otherwise "rec"
// whether any leg of the call is recorded, "adhoc" whether the user's leg
// carries a recording started during the call, and "mute" whether that
// recording is muted, empty when nothing is recorded.
void set_recording_vars(std::map<str, str>& variables) REQUIRES(ctrl_run_mutex);

int ssi_recording(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_count_domain_recordings(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
