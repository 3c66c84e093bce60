// The usage series: per slot of 6 minutes the highest counts recorded in it,
// kept for the whole system, per trunk and for the registrations.
#include "server/trunk_usage.h"

#include <map>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/timezone.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/maintenance.h"

trunk_usage registrations_usage;
trunk_usage shown_calls_usage;
trunk_usage shown_registrations_usage;

namespace {

constexpr int minutes_per_day = 1440;

std::map<str, trunk_usage>& calls_series()
{
    static std::map<str, trunk_usage> series;
    return series;
}

}  // namespace

trunk_usage::trunk_usage()
{
    clear();
}

void trunk_usage::clear()
{
    ctrl_run_mutex.must_own();
    for (int i = 0; i < slots; i++) {
        first[i] = 0;
        second[i] = 0;
    }
    last_slot = 0;
}

int trunk_usage::slot_of_minute(int minute_of_day)
{
    // The nearest six-minute mark: slot s holds the minutes 6s - 3 to 6s + 2,
    // so 23:57 to 23:59 round to the mark of the coming midnight, slot 0.
    return (minute_of_day * slots + minutes_per_day / 2) / minutes_per_day % slots;
}

void trunk_usage::set_max(int first_count, int second_count, const atimestamp& when)
{
    ctrl_run_mutex.must_own();
    const int slot = slot_of_minute(local_minute_of_day(when, get_system_timezone()));
    if (slot == last_slot) {
        if (first_count > first[slot]) first[slot] = first_count;
        if (second_count > second[slot]) second[slot] = second_count;
        return;
    }
    // A new slot drops what the same slot held a day earlier.
    first[slot] = first_count;
    second[slot] = second_count;
    last_slot = slot;
}

trunk_usage& calls_usage(const str& name)
{
    return calls_series()[name];
}

int calls_series_count()
{
    return static_cast<int>(calls_series().size());
}

void record_calls(const str& name, const atimestamp& when, int first_count, int second_count)
{
    calls_usage(name).set_max(first_count, second_count, when);
}

void record_registrations(const atimestamp& when, int all_rows, int bindings)
{
    registrations_usage.set_max(bindings, all_rows, when);
}

int usage_max(const trunk_usage& usage)
{
    int highest = 0;
    for (int i = 0; i < trunk_usage::slots; i++) {
        if (usage.first[i] > highest) highest = usage.first[i];
        if (usage.second[i] > highest) highest = usage.second[i];
    }
    return highest;
}
