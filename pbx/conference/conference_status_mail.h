// The moderator's list of a conference by e-mail: one row per call that has
// entered the conference (the time it entered, in the receiver's time zone, and the
// caller's user name), rendered from the template "email_confstat.htm" and
// sent to the extension's e-mail address. ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "pbx/conference/conference_call.h"
#include "runtime/sync/half_mutexes.h"

// The table rows of the conference, names and times HTML-escaped.
str conference_participant_rows(const conference& view, const str& zone) REQUIRES(ctrl_run_mutex);
// False when nothing was sent (no address, or the sender refused it).
bool conference_status_email(const conference& view, int extension) REQUIRES(ctrl_run_mutex);
