// Housekeeping on the wall clock: the maintenance thread, which wakes at
// every quarter hour and runs the midnight work, and check_reboot, the
// automatic shutdown or host reboot that the keep-alive job looks at.
// start_threads runs maintenance_thread as the fifth thread.
#pragma once
#include "runtime/sync/half_mutexes.h"

class str;
class atimestamp;

// The wall clock the periodic jobs read (maintenance, keep-alive, usage
// recording): atimestamp::now unless a test points it at a clock it drives.
extern atimestamp (*housekeeping_clock)();
// How wait_secs sleeps: a real sleep unless a test replaces it (a fake clock
// then advances instead).
extern void (*seconds_sleeper)(int seconds);
// The per-domain midnight work, registered by its unit
// (register_midnight_events of server/midnight_events.h); skipped while
// unset. Called without any mutex held, on every pass of the maintenance
// loop.
struct maintenance_duties {
    void (*domain_midnight_events)() = nullptr;
};
extern maintenance_duties maintenance_hooks;
// Reboots the host: reboot_host unless a test replaces it. No test may
// leave this at reboot_host while it drives check_reboot.
extern void (*reboot_operation)();

// Ends the process with status 0 (setting reboot_action "exit"):
// end_process unless a test replaces it.
extern void (*process_end_operation)();

// Syncs the file systems, logs the notices, waits 10 seconds and asks the
// system to reboot; logs "Reboot failed" when that returns.
void reboot_host();
// Flushes the standard streams and ends the process at once, status 0.
[[noreturn]] void end_process();
// The restart an administrator asks for (the web forms' restart action):
// the host machine reboots (reboot_operation), or with setting
// reboot_action "exit" only this process ends (process_end_operation).
void restart_on_request() REQUIRES(ctrl_run_mutex);

// The minute of the day (0 to 1439) of the moment's local time in the zone.
// Before the zone table is loaded, the UTC reading.
int local_minute_of_day(const atimestamp& when, const str& zone);

// Sleeps the calling thread; it must hold neither half's mutex (asserted).
void wait_secs(int seconds) EXCLUDES(ctrl_run_mutex, srv_run_mutex);
// Local time of the moment in the zone within 23:56 to 0:10, both minutes
// included.
bool near_midnight(const atimestamp& when, const str& zone);
// hour_minute is "h:mm"; true when the local hour equals h and the local
// minute is at least mm and below mm + 14.
bool time_in_window(const str& hour_minute, const atimestamp& when, const str& zone);
// Whether the zone's local clock showed the minute of the day (0 to 1439,
// second 0) at some moment after since and up to now. Daily work decided
// this way happens once per day for any minute and any zone offset, also
// when a pass started late or one was left out.
bool local_time_passed(int minute_of_day, const atimestamp& since, const atimestamp& now, const str& zone);

// Acts on setting reboot_event "next" when no call is up: ends the process (setting
// 29 "exit", status 0) or reboots the host. Called by the keep-alive job
// with ctrl_run_mutex held, which it keeps through its waits.
void check_reboot() REQUIRES(ctrl_run_mutex);

// The maintenance thread: maintenance_loop never returns; the thread main
// runs it (start_threads creates the thread with no argument).
[[noreturn]] void maintenance_loop();
void* maintenance_thread(void* unused);
// One pass of the loop after its first 10-second wait: sleeps to the next
// quarter hour, then the midnight step and the per-domain midnight work.
void maintenance_pass();
