// The keep-alive job: the control half's periodic work every quarter minute
// of wall-clock time (automatic shutdown check, usage recording, scheduled
// calls, CO line seizures, trunk registration refresh, conference status).
// run_server arms it once with arm_keep_alive; from then on it re-arms itself.
#pragma once
#include "runtime/sync/half_mutexes.h"

class atimestamp;
class timeout;

// The job's handle on the control timer queue; exactly one run is pending
// once run_server has armed it.
extern timeout keep_alive_timeout;

// Periodic duties of subsystems that own them; each is set by its subsystem
// when that starts, and a duty not set is skipped. They run with
// ctrl_run_mutex held, in the order the members are listed.
struct keep_alive_duties {
    // Service flags that follow a weekly clock.
    void (*update_srvflag_clocks)() = nullptr;
    // Access list rows of black-listed addresses whose time has passed.
    void (*expire_access_list)() = nullptr;
    // Wake-up, callback and conference calls that have come due.
    void (*place_due_calls)() = nullptr;
    void (*expire_coline_seizures)() = nullptr;
    // Scheduled conferences to "underway" or "expired".
    void (*update_conference_status)() = nullptr;
    // Advances the ActiveSync tickers by the seconds until the next run.
    void (*activesync_timer_sync)(int seconds) = nullptr;
};
extern keep_alive_duties keep_alive_hooks;

// Arms the job delay_seconds from now on the control timer queue (run_server:
// 10). Re-arming replaces the pending run.
void arm_keep_alive(int delay_seconds) REQUIRES(ctrl_run_mutex);
// One run; the timer callback.
void keep_alive_timer() REQUIRES(ctrl_run_mutex);
// Seconds from the moment to the next wall-clock multiple of 15 seconds,
// 1 to 15: a run exactly on a quarter minute waits the full 15.
int keep_alive_delay(const atimestamp& now);
// Forgets the time of the last usage recording, so the next run records.
void reset_keep_alive_recording();
