// Pieces shared by the table's own source files only: the settings of the
// column key and the ordered walks over the pages that lookups and iteration
// build on.
#pragma once
#include <iterator>

#include "db/table.h"
#include "runtime/sync/half_mutexes.h"

extern const char* const default_column_constant;

// Enters a table into (or takes it out of) the set of live tables, which the
// recovery of failed batch writes consults.
void register_live_table(const table* t, bool alive);
// Drops the rows of a table going away from this thread's batch.
void forget_deferred_rows(const table* t);
// Drops the table's rows that wait for their lazy changes to be written, or
// for a failed write to be tried again.
void forget_lazy_rows(const table* t);
// Has the table's id counter file written this many ids ahead of the next
// id (0: exactly the next id), for a table that gains a row at every call:
// its counter file is then rewritten once in that many new rows instead of
// with every one. A restart goes on above the written value, so the ids in
// between are skipped, never handed out twice.
void write_counter_ahead(const table* t, int ids);

template <typename visitor>
int table::scan_up(int after, visitor&& visit) const
{
    if (after < 0) after = 0;
    auto it = pages.lower_bound(after / page_slots);
    int start_slot = -1;
    if (it != pages.end() && it->first == after / page_slots) {
        // Continue on the bound's own page from the first occupied slot above it.
        const rowpage& page = it->second;
        int s = after % page_slots;
        if (s < page.first_used)
            start_slot = page.first_used;
        else if (s < page.last_used)
            start_slot = page.next_link[s];
        else
            ++it;
    }
    for (; it != pages.end(); ++it, start_slot = -1) {
        const rowpage& page = it->second;
        int s = start_slot >= 0 ? start_slot : page.first_used;
        while (s <= page.last_used) {
            int id = page.base_id + s;
            if (visit(id, *page.rows[s])) return id;
            s = page.next_link[s];
        }
    }
    return 0;
}

template <typename visitor>
int table::scan_down(int before, visitor&& visit) const
{
    if (before < 1) return 0;
    int page_number = before / page_slots;
    // One past the next page to visit.
    auto it = pages.upper_bound(page_number);
    int start_slot = -1;
    if (it != pages.begin() && std::prev(it)->first == page_number) {
        // Continue on the bound's own page from the last occupied slot below it.
        const rowpage& page = std::prev(it)->second;
        int s = before % page_slots;
        if (s > page.last_used)
            start_slot = page.last_used;
        else if (s > page.first_used)
            start_slot = page.prev_link[s];
        else
            --it;
    }
    while (it != pages.begin()) {
        --it;
        const rowpage& page = it->second;
        int s = start_slot >= 0 ? start_slot : page.last_used;
        start_slot = -1;
        while (s >= page.first_used) {
            int id = page.base_id + s;
            if (visit(id, *page.rows[s])) return id;
            s = page.prev_link[s];
        }
    }
    return 0;
}
