// The scheduled conference forms: booking a conference ("addconf"),
// deleting one ("delete_conf") and the two downloads of its moderator, the
// calendar entry ("sched_conf") and the recording ("load_conf").
// ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;

void add_conference_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void delete_conference_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void conference_calendar_form(http_request& connection) REQUIRES(ctrl_run_mutex);
void conference_recording_form(http_request& connection) REQUIRES(ctrl_run_mutex);
