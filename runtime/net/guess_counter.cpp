// The failure records of one kind of secret: the window of recent failures,
// the hold they started and how many holds came before it.
#include "runtime/net/guess_counter.h"

#include <iterator>

namespace {

int64_t seconds_in_ticks(int seconds)
{
    return rtimestamp::s2ticks(seconds < 0 ? 0 : seconds);
}

}  // namespace

int guess_counter::seconds_left(const rtimestamp& now, const str& name) const
{
    const auto found = records_.find(name);
    if (found == records_.end()) return 0;
    const rtimestamp& until = found->second.held_until;
    if (until.empty() || !(now < until)) return 0;
    const int64_t ns = until.ns_since(now);
    return static_cast<int>((ns + 999999999) / 1000000000);
}

// Drops idle records once the table is full; if that was not enough, the
// least recently seen that is not held, so that a flood of names never
// frees one that is.
void guess_counter::bound(const rtimestamp& now, const guess_rules& rules)
{
    if (int(records_.size()) < rules.max_records) return;
    const auto held = [&](const guess_record& r) { return !r.held_until.empty() && now < r.held_until; };
    // A record keeps its hold count for the longest hold after its last
    // failure, so a guesser who waits out one hold meets a longer one.
    for (auto it = records_.begin(); it != records_.end();) {
        const bool idle = !held(it->second) &&
                          now.ns_since(it->second.last_seen) > seconds_in_ticks(rules.longest_hold_seconds);
        it = idle ? records_.erase(it) : std::next(it);
    }
    if (int(records_.size()) < rules.max_records) return;
    auto victim = records_.begin();
    for (auto it = records_.begin(); it != records_.end(); ++it) {
        const bool a_held = held(it->second);
        const bool b_held = held(victim->second);
        if (a_held != b_held ? !a_held : it->second.last_seen < victim->second.last_seen) victim = it;
    }
    records_.erase(victim);
}

int guess_counter::count_failure(const rtimestamp& now, const str& name, const guess_rules& rules, int& failures)
{
    if (records_.find(name) == records_.end()) bound(now, rules);
    guess_record& record = records_[name];
    const int64_t window = seconds_in_ticks(rules.window_seconds);
    if (rules.holds_lapse && record.holds > 0) {
        const rtimestamp quiet_since =
            record.held_until.empty() || record.held_until < record.last_seen ? record.last_seen : record.held_until;
        if (!(now < quiet_since) && now.ns_since(quiet_since) >= window) record.holds = 0;
    }
    record.last_seen = now;
    auto kept = record.failures.begin();
    while (kept != record.failures.end() && now.ns_since(*kept) >= window) ++kept;
    record.failures.erase(record.failures.begin(), kept);
    record.failures.push_back(now);
    failures = int(record.failures.size());
    if (failures < rules.limit) return 0;
    const int64_t longest = rules.longest_hold_seconds < 1 ? 1 : rules.longest_hold_seconds;
    int64_t seconds = rules.first_hold_seconds < 1 ? 1 : rules.first_hold_seconds;
    for (int n = 0; n < record.holds && seconds < longest; n++) seconds *= 2;
    if (seconds > longest) seconds = longest;
    record.holds++;
    record.failures.clear();
    record.held_until = now;
    record.held_until += seconds_in_ticks(static_cast<int>(seconds));
    return static_cast<int>(seconds);
}

void guess_counter::forget(const str& name)
{
    records_.erase(name);
}

bool guess_counter::failed_within(const rtimestamp& now, const str& name, int seconds) const
{
    const auto found = records_.find(name);
    if (found == records_.end() || found->second.last_seen.empty()) return false;
    return now < found->second.last_seen || now.ns_since(found->second.last_seen) < seconds_in_ticks(seconds);
}

std::vector<std::pair<str, int>> guess_counter::holds(const rtimestamp& now) const
{
    std::vector<std::pair<str, int>> held;
    for (const auto& [name, record] : records_) {
        const int left = seconds_left(now, name);
        if (left > 0) held.emplace_back(name, left);
    }
    return held;
}

void guess_counter::clear()
{
    records_.clear();
}

int guess_counter::size() const
{
    return int(records_.size());
}
