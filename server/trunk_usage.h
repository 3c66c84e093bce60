// Usage series of the last 24 hours in 240 slots of 6 minutes: the highest
// numbers of calls and legs, per trunk and for the whole system, and of
// registrations, seen in each slot. Recorded on change and by the keep-alive
// job; everything here runs with ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class str;
class atimestamp;

class trunk_usage {
public:
    static constexpr int slots = 240;

    trunk_usage();
    // Both series and the last slot back to 0.
    void clear();
    // Records two counts at a moment: the slot of the nearest six-minute mark
    // of its local time (zone of setting timezone) keeps the larger values while it
    // stays the last slot written; a different slot starts afresh. Minutes
    // 23:57 to 23:59 belong to the mark of the coming midnight, slot 0.
    void set_max(int first_count, int second_count, const atimestamp& when);

    // The slot set_max writes for a minute of the day (0 to 1439).
    static int slot_of_minute(int minute_of_day);

    int first[slots];
    int second[slots];
    int last_slot = 0;
};

// The calls series of a name, made with zeros on first use and never removed.
// Name empty: the whole system (first calls, second legs); a trunk id in
// decimal: the legs on that trunk (both counts).
trunk_usage& calls_usage(const str& name) REQUIRES(ctrl_run_mutex);
// How many calls series exist, the system's included.
int calls_series_count() REQUIRES(ctrl_run_mutex);
// First: REGISTER bindings; second: all registration rows.
extern trunk_usage registrations_usage;
// The whole system's calls and registrations without the domains the super
// administrator hid: the peaks another system administrator is shown.
extern trunk_usage shown_calls_usage;
extern trunk_usage shown_registrations_usage;

void record_calls(const str& name, const atimestamp& when, int first_count, int second_count) REQUIRES(ctrl_run_mutex);
void record_registrations(const atimestamp& when, int all_rows, int bindings) REQUIRES(ctrl_run_mutex);
// The highest of the 480 values, from 0.
int usage_max(const trunk_usage& usage);
