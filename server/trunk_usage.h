// Usage series of the last 24 hours in 240 slots of 6 minutes: the highest
// numbers of calls and legs, per trunk and for the whole system, and of
// registrations, seen in each slot. Recorded on change and by the keep-alive
// job; everything here runs with ctrl_run_mutex held.
#pragma once
#include <vector>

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

// The calls and registrations of each domain, in the same form as the whole
// system's: what another administrator than the super administrator is
// shown is the sum of the domains in his reach, so that a domain hidden
// from him counts nothing there. One pair of series a domain that has had
// a call or a registration; a removed domain's go at the next periodic
// recording.
struct domain_usage {
    trunk_usage calls;          // first: call objects; second: legs
    trunk_usage registrations;  // first: REGISTER bindings; second: all rows
};
// The domain's series, made with zeros on first use; null for one never
// recorded.
domain_usage& usage_of_domain(int domain) REQUIRES(ctrl_run_mutex);
const domain_usage* recorded_usage_of_domain(int domain) REQUIRES(ctrl_run_mutex);
// Records the domain's calls and legs as they stand; a domain that is not
// (0 included) records nothing.
void record_domain_calls(int domain, const atimestamp& when) REQUIRES(ctrl_run_mutex);
// A registration row of the domain's made (change 1) or removed (-1), a
// REGISTER binding or another: the domain's live counts change by it and
// are recorded. Counting a domain's rows anew would cost a look-up for
// each of its accounts at every new binding; the periodic walk sets the
// live counts exact again.
void count_domain_registration(int domain, bool binding, int change, const atimestamp& when)
    REQUIRES(ctrl_run_mutex);
// Every domain's calls and registrations in one walk of the tables, as the
// periodic recording keeps the whole system's; the series of a domain that
// is gone are dropped.
void record_every_domain_usage(const atimestamp& when) REQUIRES(ctrl_run_mutex);
// The slot-by-slot sum of the domains' series (calls or registrations).
trunk_usage summed_domain_calls(const std::vector<int>& domains) REQUIRES(ctrl_run_mutex);
trunk_usage summed_domain_registrations(const std::vector<int>& domains) REQUIRES(ctrl_run_mutex);

void record_calls(const str& name, const atimestamp& when, int first_count, int second_count) REQUIRES(ctrl_run_mutex);
void record_registrations(const atimestamp& when, int all_rows, int bindings) REQUIRES(ctrl_run_mutex);
// The highest of the 480 values, from 0.
int usage_max(const trunk_usage& usage);
