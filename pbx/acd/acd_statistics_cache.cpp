// The per-domain statistics cache: one list per domain, newest first.
#include "pbx/acd/acd_statistics_cache.h"

#include <list>
#include <map>

#include "pbx/calls/call_rows.h"
#include "runtime/log/log.h"

namespace {

std::map<int, std::list<acd_cache_entry>> cache_by_domain GUARDED_BY(ctrl_run_mutex);

// Whole seconds since the entry was made, truncated; an entry made after
// now (the wall clock was set back) counts as too old to trust.
bool fresh(const acd_cache_entry& entry, const atimestamp& now)
{
    if (now < entry.computed) return false;
    return now.seconds_since(entry.computed) < acd_cache_seconds;
}

}  // namespace

void acd_clear_statistics_cache(int domain)
{
    cache_by_domain[domain].clear();
}

bool acd_cached_statistics(int domain, const std::set<int>& queues, const atimestamp& day, const atimestamp& now,
                           str& document)
{
    const auto found = cache_by_domain.find(domain);
    if (found == cache_by_domain.end()) return false;
    for (const acd_cache_entry& entry : found->second) {
        if (entry.queues == queues && entry.day == day && fresh(entry, now)) {
            document = entry.document;
            return true;
        }
    }
    return false;
}

void acd_store_statistics(int domain, const std::set<int>& queues, const atimestamp& day, const atimestamp& now,
                          const str& document)
{
    std::list<acd_cache_entry>& entries = cache_by_domain[domain];
    entries.remove_if([&](const acd_cache_entry& entry) {
        return (entry.queues == queues && entry.day == day) || !fresh(entry, now);
    });
    if (static_cast<int>(entries.size()) >= max_acd_cache_entries) {
        call_log(log_category::APP, 5, domain,
                 str::sprintf("ACD statistics cache holds %d entries, dropping the oldest",
                              str::make_arg(max_acd_cache_entries)));
        while (static_cast<int>(entries.size()) >= max_acd_cache_entries) entries.pop_back();
    }
    entries.push_front(acd_cache_entry{queues, day, now, document});
}

int acd_cache_entries(int domain)
{
    const auto found = cache_by_domain.find(domain);
    return found == cache_by_domain.end() ? -1 : static_cast<int>(found->second.size());
}
