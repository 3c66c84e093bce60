// The per-domain cache of computed queue statistics documents: a document is
// given again for the same queues and day start for less than 10 seconds
// after it was made, and every event that changes a queue's state empties
// its domain's cache. A domain keeps at most one entry per queue set and day
// start, entries that can no longer be given are dropped when another is
// stored, and the list of a domain is bounded. Runs with ctrl_run_mutex held.
#pragma once
#include <set>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"

struct acd_cache_entry {
    std::set<int> queues;
    atimestamp day;       // the day start asked for
    atimestamp computed;  // when the document was made
    str document;         // the JSON document
};

// How long a document is given again, in seconds.
inline constexpr int acd_cache_seconds = 10;
// Entries one domain keeps at most: requests for many distinct days or queue
// sets within the cache time would otherwise grow it without end. The oldest
// entry goes first.
inline constexpr int max_acd_cache_entries = 64;

// Empties the domain's list (creating an empty one for a domain without).
void acd_clear_statistics_cache(int domain) REQUIRES(ctrl_run_mutex);
// The document made for the same queues and day start less than 10 seconds
// before now; false (document untouched) when there is none. Adds nothing.
bool acd_cached_statistics(int domain, const std::set<int>& queues, const atimestamp& day, const atimestamp& now,
                           str& document) REQUIRES(ctrl_run_mutex);
// Puts the document at the front of the domain's list, replacing an entry of
// the same queues and day start and dropping those that can no longer be
// given.
void acd_store_statistics(int domain, const std::set<int>& queues, const atimestamp& day, const atimestamp& now,
                          const str& document) REQUIRES(ctrl_run_mutex);
// The number of entries the domain keeps; -1 when it has no list.
int acd_cache_entries(int domain) REQUIRES(ctrl_run_mutex);
