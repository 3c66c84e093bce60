// The usage series: per slot of 6 minutes the highest counts recorded in it,
// kept for the whole system, per trunk and for the registrations.
#include "server/trunk_usage.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "core/string/str.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/timezone.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/maintenance.h"

trunk_usage registrations_usage;

namespace {

constexpr int minutes_per_day = 1440;

std::map<str, trunk_usage>& calls_series()
{
    static std::map<str, trunk_usage> series;
    return series;
}

// Each domain's registration rows and the REGISTER bindings among them.
struct live_counts {
    int bindings = 0;
    int rows = 0;
};

std::map<int, live_counts>& live_registrations()
{
    static std::map<int, live_counts>& counts = *new std::map<int, live_counts>;
    return counts;
}

std::map<int, domain_usage>& domain_series()
{
    static std::map<int, domain_usage>& series = *new std::map<int, domain_usage>;
    return series;
}

// The legs of the calls, each call's legs found through the legs' index.
int legs_of_calls(const std::set<int>& calls) REQUIRES(ctrl_run_mutex)
{
    int count = 0;
    for (int call : calls) count += legs.count(legs_col::ref, str(call, 1));
    return count;
}

trunk_usage summed(const std::vector<int>& domains, trunk_usage domain_usage::*which) REQUIRES(ctrl_run_mutex)
{
    trunk_usage sum;
    for (int domain : domains) {
        const domain_usage* usage = recorded_usage_of_domain(domain);
        if (usage == nullptr) continue;
        const trunk_usage& series = usage->*which;
        for (int slot = 0; slot < trunk_usage::slots; slot++) {
            sum.first[slot] += series.first[slot];
            sum.second[slot] += series.second[slot];
        }
    }
    return sum;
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

domain_usage& usage_of_domain(int domain)
{
    return domain_series()[domain];
}

const domain_usage* recorded_usage_of_domain(int domain)
{
    const auto found = domain_series().find(domain);
    return found == domain_series().end() ? nullptr : &found->second;
}

void record_domain_calls(int domain, const atimestamp& when)
{
    if (domain <= 0 || !domains.exists(domain)) return;
    const std::set<int> calls = cobjs.select(cobjs_col::domain, str(domain, 1));
    usage_of_domain(domain).calls.set_max(int(calls.size()), legs_of_calls(calls), when);
}

void count_domain_registration(int domain, bool binding, int change, const atimestamp& when)
{
    if (domain <= 0 || !domains.exists(domain)) return;
    live_counts& live = live_registrations()[domain];
    if (binding) live.bindings = std::max(0, live.bindings + change);
    live.rows = std::max(0, live.rows + change);
    usage_of_domain(domain).registrations.set_max(live.bindings, live.rows, when);
}

void record_every_domain_usage(const atimestamp& when)
{
    struct counts {
        int calls = 0, legs = 0, bindings = 0, rows = 0;
    };
    std::map<int, counts> per_domain;
    for (int domain = domains.first(); domain != 0; domain = domains.next(domain)) per_domain[domain];
    for (int leg = legs.first(); leg != 0; leg = legs.next(leg)) {
        const int domain = cobjs.get(legs.get(leg, legs_col::ref).to_int(), cobjs_col::domain).to_int();
        const auto found = per_domain.find(domain);
        if (found != per_domain.end()) found->second.legs++;
    }
    for (int call = cobjs.first(); call != 0; call = cobjs.next(call)) {
        const auto found = per_domain.find(cobjs.get(call, cobjs_col::domain).to_int());
        if (found != per_domain.end()) found->second.calls++;
    }
    for (int row = registrations.first(); row != 0; row = registrations.next(row)) {
        const int account = registrations.get(row, registrations_col::tuser).to_int();
        const auto found = per_domain.find(account > 0 ? users.get(account, users_col::domain).to_int() : 0);
        if (found == per_domain.end()) continue;
        found->second.rows++;
        if (registrations.get(row, registrations_col::event).empty()) found->second.bindings++;
    }
    std::map<int, domain_usage>& series = domain_series();
    for (auto kept = series.begin(); kept != series.end();)
        kept = per_domain.count(kept->first) != 0 ? std::next(kept) : series.erase(kept);
    std::map<int, live_counts>& live = live_registrations();
    live.clear();
    for (const auto& [domain, count] : per_domain)
        if (count.rows != 0) live[domain] = {count.bindings, count.rows};
    for (const auto& [domain, count] : per_domain) {
        // A domain that never had a call or a registration needs no series
        // to read as zeros.
        if (count.calls == 0 && count.rows == 0 && series.count(domain) == 0) continue;
        domain_usage& usage = usage_of_domain(domain);
        usage.calls.set_max(count.calls, count.legs, when);
        usage.registrations.set_max(count.bindings, count.rows, when);
    }
}

trunk_usage summed_domain_calls(const std::vector<int>& domains)
{
    return summed(domains, &domain_usage::calls);
}

trunk_usage summed_domain_registrations(const std::vector<int>& domains)
{
    return summed(domains, &domain_usage::registrations);
}
