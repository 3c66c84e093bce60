// Row iteration: walks over all rows (first/next, last/previous) along the
// pages' slot links, walks over the rows that hold given values (the _where
// forms), and the list of column names. A walk keeps no state in the table:
// the caller holds the current id and 0 ends the walk.
#include "core/string/str.h"
#include "db/table.h"
#include "db/table_internal.h"
#include "runtime/sync/mutex.h"

int table::first() const
{
    ctrl_run_mutex.must_own();
    if (pages.empty()) return 0;
    const rowpage& page = pages.begin()->second;
    return page.base_id + page.first_used;
}

int table::last() const
{
    if (pages.empty()) return 0;
    const rowpage& page = pages.rbegin()->second;
    return page.base_id + page.last_used;
}

// Only a page that holds rows answers: an id whose page is gone (the row just
// removed was its last) ends the walk, even when later pages hold rows. On an
// existing page, an id outside the occupied span steps to the nearest row.
int table::next(int id) const
{
    if (id < 1) {
        if (pages.empty()) return 0;
        const rowpage& page = pages.begin()->second;
        return page.base_id + page.first_used;
    }
    auto it = pages.find(id / page_slots);
    if (it == pages.end()) return 0;
    const rowpage& page = it->second;
    const int s = id % page_slots;
    if (s < page.first_used) return page.base_id + page.first_used;
    if (s < page.last_used) return page.base_id + page.next_link[s];
    if (++it == pages.end()) return 0;
    return it->second.base_id + it->second.first_used;
}

int table::previous(int id) const
{
    if (id < 1) return 0;
    auto it = pages.find(id / page_slots);
    if (it == pages.end()) return 0;
    const rowpage& page = it->second;
    const int s = id % page_slots;
    if (s > page.last_used) return page.base_id + page.last_used;
    if (s > page.first_used) return page.base_id + page.prev_link[s];
    if (it == pages.begin()) return 0;
    --it;
    return it->second.base_id + it->second.last_used;
}

int table::first_where(const str& column1, const str& value1) const
{
    const str* names[] = {&column1};
    const str* values[] = {&value1};
    return find_pairs(names, values, 1, false);
}

int table::first_where(const str& column1, const str& value1, const str& column2, const str& value2) const
{
    const str* names[] = {&column1, &column2};
    const str* values[] = {&value1, &value2};
    return find_pairs(names, values, 2, false);
}

int table::first_where(const str& column1, const str& value1, const str& column2, const str& value2,
                       const str& column3, const str& value3) const
{
    const str* names[] = {&column1, &column2, &column3};
    const str* values[] = {&value1, &value2, &value3};
    return find_pairs(names, values, 3, false);
}

int table::last_where(const str& column1, const str& value1) const
{
    const str* names[] = {&column1};
    const str* values[] = {&value1};
    return find_pairs(names, values, 1, true);
}

int table::last_where(const str& column1, const str& value1, const str& column2, const str& value2) const
{
    const str* names[] = {&column1, &column2};
    const str* values[] = {&value1, &value2};
    return find_pairs(names, values, 2, true);
}

int table::last_where(const str& column1, const str& value1, const str& column2, const str& value2,
                      const str& column3, const str& value3) const
{
    const str* names[] = {&column1, &column2, &column3};
    const str* values[] = {&value1, &value2, &value3};
    return find_pairs(names, values, 3, true);
}

int table::step_where(int id, const str* const* names, int n, bool descending) const
{
    int numbers[3];
    if (!resolve(names, n, numbers)) return 0;
    return step_at(id, numbers, n, descending);
}

int table::step_at(int id, const int* numbers, int n, bool descending) const
{
    for (int i = 0; i < n; i++) {
        if (!declares(numbers[i])) return 0;
    }
    const row* current = row_of(id);
    if (!current) return 0;
    // The reference values are the current row's, read now: a caller that
    // changed one of them goes on with the new value.
    condition conditions[3];
    for (int i = 0; i < n; i++) conditions[i] = condition{numbers[i], &current->value(numbers[i])};
    auto index = indexes.find(numbers[0]);
    if (index == indexes.end()) {
        auto test = [&](int, const row& r) { return matches(r, conditions, n); };
        return descending ? scan_down(id, test) : scan_up(id, test);
    }
    auto entry = index->second.by_value.find(*conditions[0].value);
    if (entry == index->second.by_value.end()) return 0;
    const id_set& ids = entry->second;
    auto candidate = [&](int other) {
        if (n == 1) return true;
        const row* r = row_of(other);
        return r && matches(*r, conditions + 1, n - 1);
    };
    if (descending) {
        for (auto it = ids.lower_bound(id); it != ids.begin();) {
            --it;
            if (candidate(*it)) return *it;
        }
    } else {
        for (auto it = ids.upper_bound(id); it != ids.end(); ++it) {
            if (candidate(*it)) return *it;
        }
    }
    return 0;
}

int table::next_where(int id, const str& column1) const
{
    const str* names[] = {&column1};
    return step_where(id, names, 1, false);
}

int table::next_where(int id, const str& column1, const str& column2) const
{
    const str* names[] = {&column1, &column2};
    return step_where(id, names, 2, false);
}

int table::next_where(int id, const str& column1, const str& column2, const str& column3) const
{
    const str* names[] = {&column1, &column2, &column3};
    return step_where(id, names, 3, false);
}

int table::previous_where(int id, const str& column1) const
{
    const str* names[] = {&column1};
    return step_where(id, names, 1, true);
}

int table::previous_where(int id, const str& column1, const str& column2) const
{
    const str* names[] = {&column1, &column2};
    return step_where(id, names, 2, true);
}

int table::previous_where(int id, const str& column1, const str& column2, const str& column3) const
{
    const str* names[] = {&column1, &column2, &column3};
    return step_where(id, names, 3, true);
}

std::list<str> table::get_columns() const
{
    std::list<str> names;
    for (const auto& [column, number] : columns) {
        if (!column.empty()) names.push_back(column);
    }
    return names;
}
