// Calls the system places by itself at a set time: wake-up calls to
// extensions, callbacks to a number, callbacks to an extension's cell phone,
// and the calls that bring participants into a conference. They wait in one
// in-memory schedule ordered by due time; the keep-alive timer and every new
// entry place the due ones as "caller" call objects. At start the schedule is
// rebuilt from the extensions' wake-up times; pending callbacks do not
// survive a restart. Everything runs with ctrl_run_mutex held.
#pragma once
#include <map>
#include <vector>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"

// One scheduled call, a plain value.
struct wakeup_element {
    int account = 0;  // the "users" row the call is placed for
    str type;         // "wakeup", "callback", "cell_callback" or "conf_join"
    str number;       // the number to call; empty for "wakeup"
    str reference;    // "callback": an account id; "conf_join": a "schedules" row id
};

// What the schedule needs of units above it.
struct scheduled_call_duties {
    // A dictionary entry of the web interface in a language.
    str (*translate)(const str& entry, const str& language) = nullptr;
};
extern scheduled_call_duties scheduled_call_hooks;

// Entries placed per run at most; the rest wait for the next run, so that a
// burst of due entries does not hold the control half for long.
constexpr int max_calls_per_run = 10;

// Adds the entry after every entry due at the same time, then places what
// is due.
void schedule_call(const atimestamp& due, int account, const str& type, const str& number, const str& reference)
    REQUIRES(ctrl_run_mutex);
// Places up to max_calls_per_run due entries, earliest first, each removed
// before it is placed. Nothing while the large tables are still being read.
void place_due_calls() REQUIRES(ctrl_run_mutex);
// Reference 0: removes the earliest entry of the account and type. Any other
// reference: every entry of the account and type with that reference.
void cancel_scheduled_calls(int account, const str& type, int reference) REQUIRES(ctrl_run_mutex);
// Empties the schedule and adds a wake-up entry for every extension with a
// wake-up time. Called at start-up and after a configuration load.
void load_wakeup_calls() REQUIRES(ctrl_run_mutex);
// The next moment the zone's clock shows the time of day ("h:mm"); now when
// it shows it this minute. An empty time stamp for a text that is no time
// of day.
atimestamp next_time_of_day(const str& time_of_day, const str& zone) REQUIRES(ctrl_run_mutex);
// The account's wake-up call moved to the new time ("h:mm"), or dropped for
// an empty one.
void plan_wakeup(int account, const str& time_of_day) REQUIRES(ctrl_run_mutex);
// Stores the wake-up time typed as three or four digits (730 is 7:30, 0730
// is 07:30; empty clears it), tells the domain's action URL and answers the
// stored text.
str set_wakeup_time(int account, const str& digits) REQUIRES(ctrl_run_mutex);

// The schedule in due order, as a copy (for tests and reports).
std::vector<std::pair<atimestamp, wakeup_element>> scheduled_calls() REQUIRES(ctrl_run_mutex);
