// How call objects and legs move through their lives: state changes with
// their notifications, hanging up one leg, a call or all legs but one,
// joining two legs, removing a leg whose dialog has ended and finishing the
// call object with its last leg, which leaves the call's summary record.
// Everything runs with ctrl_run_mutex held and never waits for the engine:
// commands are queued to it, and the end of a dialog comes back as an event.
#pragma once
#include <cstdint>
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class domain_reader;

// Calls finished since start: never connected, connected, and the connected
// calls' talk time in seconds. They only grow.
struct finished_call_counters {
    int64_t unconnected = 0;
    int64_t connected = 0;
    int64_t talk_seconds = 0;
};
extern finished_call_counters finished_calls;
// The same for each domain that has had a finished call (a removed
// domain's go when they are next summed): the figures of an administrator
// who sees only some domains.
extern std::map<int, finished_call_counters>& finished_calls_of_domains GUARDED_BY(ctrl_run_mutex);
// The counters the reader is shown: the whole system's for one who reaches
// every domain, else the sum of the domains he reaches.
finished_call_counters finished_calls_shown_to(const domain_reader& reader) REQUIRES(ctrl_run_mutex);

// Stores and announces a changed state; stamps ss, t0 and (connected)
// t1 once.
void cobj_set_state(int call_object, const str& state) REQUIRES(ctrl_run_mutex);
void cobj_log_state(int call_object) REQUIRES(ctrl_run_mutex);
// A "terminated" leg keeps that state.
void leg_set_state(int leg, const str& state) REQUIRES(ctrl_run_mutex);
// Ends the leg's dialog with the code and reason and marks it "terminated";
// the row goes when the engine reports the end. Twice is harmless. A leg
// whose end the engine is reporting (ended_leg_report) is only marked: its
// port is free, and a command for it could only be refused.
void leg_hangup(int call_object, int leg, int code, const str& reason) REQUIRES(ctrl_run_mutex);
// While one lives, the leg is the one whose end the engine reports (a BYE
// it answered, a port it cleared): the call's hang-up sends it nothing.
class ended_leg_report {
public:
    explicit ended_leg_report(int leg);
    ~ended_leg_report();
    ended_leg_report(const ended_leg_report&) = delete;
    ended_leg_report& operator=(const ended_leg_report&) = delete;

private:
    const int previous;
};
// Every leg of the call; a call without legs is finished at once. The
// call's timers stop at once, so nothing routes it on while its legs end.
void cobj_hangup(int call_object, int code, const str& reason) REQUIRES(ctrl_run_mutex);
// The answer a caller still waiting gets when his call is ended from outside
// it (a page, an administrator, a CTI client): nobody there is busy, the
// call is only not available now (RFC 3261 21.4.18). Answered legs get
// their BYE and rung phones their CANCEL, whatever the code.
constexpr int cleared_call_code = 480;
inline constexpr const char* cleared_call_reason = "Temporarily Unavailable";
// Every leg but the primary one and the given one.
void cobj_disconnect_others(int call_object, int leg, int code, const str& reason) REQUIRES(ctrl_run_mutex);
// The media of the two dialogs (engine keys) joined, hold music stopped;
// with answer both are answered first.
void connect_legs(const str& key_a, const str& key_b, bool answer) REQUIRES(ctrl_run_mutex);
// A leg whose dialog has ended: its record written, its row deleted, the
// extension's availability and watchers updated, its CO line freed, and the
// call object finished with its last leg.
void leg_remove(int call_object, int leg, const str& reason, const str& report) REQUIRES(ctrl_run_mutex);
// Frees the CO line that the leg seizes and tells the line's watchers.
void coline_release_leg(int leg) REQUIRES(ctrl_run_mutex);
// Frees the line from the account that seized it ("user" and "ts").
void release_coline(int line) REQUIRES(ctrl_run_mutex);
// The call object's summary record, its row and timers gone, the counters.
void cobj_finish(int call_object) REQUIRES(ctrl_run_mutex);
// The stop's end of the calls: each call object with a leg not yet hung up
// (or with no leg at all) is hung up as cobj_hangup hangs it up, so once
// however often this runs; true while a call object or a leg is left,
// waiting for the engine's report of its end.
bool end_calls_at_stop() REQUIRES(ctrl_run_mutex);
// Past the stop's wait: every leg left is removed as the engine's report of
// its end removes it (its record written, its call finished with its last
// leg), and a call object left without legs is finished.
void finish_calls_at_stop() REQUIRES(ctrl_run_mutex);
