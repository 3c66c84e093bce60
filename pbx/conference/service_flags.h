// Service flags: accounts whose only content is a switch that hunt groups,
// queues, attendants and dial plans consult. A manual flag holds its value in
// the "srvflags" row's state; a clock flag follows a weekly schedule with
// holidays in its domain's time zone (the rules of weekly_hours.h: listed
// hours are the hours the flag is off, unless inverted). Runs with
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// "true" or "false": a clock flag's schedule value at this moment, any other
// flag's stored state as it is. An account of another type is logged and
// reads "false", so an extension is never taken for a flag.
str srvflag_state(int account) REQUIRES(ctrl_run_mutex);
// The schedule value of the "srvflags" row at the local time text (as
// format_local_time writes it).
bool srvflag_clock_state(const str& local_time, int flag_row) REQUIRES(ctrl_run_mutex);
// The flag account of a "srvflags" row: the lowest one; 0 when none.
int srvflag_account(int flag_row) REQUIRES(ctrl_run_mutex);
// The keep-alive duty: every clock flag whose schedule value changed since
// the last run takes it as its state, and its watchers hear of it. A row is
// written only when something in it changed.
void update_srvflag_clocks() REQUIRES(ctrl_run_mutex);
