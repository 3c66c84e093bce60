// The keep-alive job on the control timer queue: every quarter minute of the
// wall clock it checks for an automatic shutdown, records the usage of calls
// and registrations (at most every 240 s) and drives the periodic duties of
// the call and conference subsystems, then re-arms itself.
#include "server/keep_alive.h"

#include <map>

#include "core/string/str.h"
#include "db/call_leg_row.h"
#include "db/schema.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "server/maintenance.h"
#include "server/link_messages.h"
#include "server/trunk_usage.h"

timeout keep_alive_timeout;
keep_alive_duties keep_alive_hooks;
VANTREL_BOUNDARY(keep_alive_hooks, update_srvflag_clocks, expire_access_list, place_due_calls, expire_coline_seizures,
                 update_conference_status, activesync_timer_sync)

namespace {

constexpr int period_seconds = 15;
constexpr int recording_spacing_seconds = 240;

// Empty until the first recording.
atimestamp last_recording;

// The engine retries the registrations of its trunks whose last request
// went unanswered. A refusal by a full queue is logged there; the next run
// sends it again.
void send_refresh_trunk_registration()
{
    link_send(refresh_trunk_registration_command{});
}

bool recording_due(const atimestamp& now)
{
    // A wall clock set back makes the time since the last recording negative
    // (seconds_since then gives a huge or negative figure): record again
    // rather than wait for the clock to catch up.
    return last_recording.empty() || now < last_recording ||
           now.seconds_since(last_recording) > recording_spacing_seconds;
}

void record_usage() REQUIRES(ctrl_run_mutex)
{
    const atimestamp now = housekeeping_clock();
    record_calls(str(), now, cobjs.size(), legs.size());
    std::map<int, int> legs_per_trunk;
    for (int id = legs.first(); id != 0; id = legs.next(id)) {
        const int trunk = call_leg_at(id).trunk().to_int();
        if (trunk != 0) legs_per_trunk[trunk]++;
    }
    for (const auto& [trunk, count] : legs_per_trunk) record_calls(str(trunk, 1), now, count, count);
    record_registrations(housekeeping_clock(), registrations.size(), registrations.count(registrations_col::event, str()));
    record_every_domain_usage(now);
    last_recording = now;
}

}  // namespace

int keep_alive_delay(const atimestamp& now)
{
    return period_seconds - int(now.get_time() % period_seconds);
}

void arm_keep_alive(int delay_seconds)
{
    keep_alive_timeout.callback(http_thread_queue, rtimestamp::s2ticks(delay_seconds),
                                callback_argument(keep_alive_timer));
}

void reset_keep_alive_recording()
{
    last_recording.clear();
}

void keep_alive_timer()
{
    ctrl_run_mutex.must_own();
    // An automatic shutdown does not come back from here.
    check_reboot();
    if (keep_alive_hooks.update_srvflag_clocks) keep_alive_hooks.update_srvflag_clocks();
    if (keep_alive_hooks.expire_access_list) keep_alive_hooks.expire_access_list();
    const int delay = keep_alive_delay(housekeeping_clock());
    if (recording_due(housekeeping_clock())) record_usage();
    if (keep_alive_hooks.place_due_calls) keep_alive_hooks.place_due_calls();
    if (keep_alive_hooks.expire_coline_seizures) keep_alive_hooks.expire_coline_seizures();
    send_refresh_trunk_registration();
    if (keep_alive_hooks.update_conference_status) keep_alive_hooks.update_conference_status();
    if (keep_alive_hooks.activesync_timer_sync) keep_alive_hooks.activesync_timer_sync(delay);
    arm_keep_alive(delay);
}
