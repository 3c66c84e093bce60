// The daily work of every tenant domain at its own local midnight: the
// day's call records and a status e-mail, the resets the domain switched on
// (do not disturb, hot desking, caller-ID blocking, ACD agents), do not
// disturb for extensions whose use is "class", and the accounts' own
// call-record e-mails at midnight or at their chosen time of day. The
// maintenance thread runs it at every quarter hour through
// maintenance_hooks; it takes ctrl_run_mutex itself.
#pragma once
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"

// The time stamp of the previous run, from which the next run looks for the
// midnights and times of day that passed; empty before the first run, which
// looks back one quarter hour.
extern atimestamp midnight_events_last_run;

void run_domain_midnight_events() EXCLUDES(ctrl_run_mutex, srv_run_mutex);
// Registers run_domain_midnight_events with the maintenance thread.
void register_midnight_events();
