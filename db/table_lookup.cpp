// Row lookups: the rows whose columns hold given values (find, select,
// count, exists_prefix), select_not, sizes and the statistics line. The
// candidates come from the value index of whichever indexed column holds the
// fewest rows for its value, else from one ascending pass over the rows; the
// candidates' columns are compared.
#include "core/string/str.h"
#include "db/table.h"
#include "db/table_internal.h"
#include "runtime/sync/mutex.h"

bool table::resolve(const str* const* names, int n, int* numbers) const
{
    for (int i = 0; i < n; i++) {
        numbers[i] = find_column(*names[i]);
        if (numbers[i] < 0) return false;
    }
    return true;
}

bool table::matches(const row& r, const condition* conditions, int n) const
{
    for (int i = 0; i < n; i++) {
        if (r.value(conditions[i].column) != *conditions[i].value) return false;
    }
    return true;
}

const id_set* table::narrowest_candidates(const condition* conditions, int n, bool& indexed) const
{
    // Any indexed column vouches for a superset of the answer; the one with
    // the fewest rows for its value is the cheapest to check (a domain holds
    // thousands of names, a name belongs to a handful of rows).
    static const id_set none{};
    const id_set* narrowest = nullptr;
    indexed = false;
    for (int i = 0; i < n; i++) {
        auto index = indexes.find(conditions[i].column);
        if (index == indexes.end()) continue;
        indexed = true;
        auto entry = index->second.by_value.find(*conditions[i].value);
        if (entry == index->second.by_value.end()) return &none;
        if (narrowest == nullptr || entry->second.size() < narrowest->size()) narrowest = &entry->second;
    }
    return narrowest;
}

int table::first_match(const condition* conditions, int n, bool descending) const
{
    bool indexed = false;
    const id_set* ids = narrowest_candidates(conditions, n, indexed);
    if (!indexed) {
        auto test = [&](int, const row& r) { return matches(r, conditions, n); };
        return descending ? scan_down(max_row_id + 1, test) : scan_up(0, test);
    }
    auto candidate = [&](int id) {
        const row* r = row_of(id);
        return r && matches(*r, conditions, n);
    };
    if (descending) {
        for (auto it = ids->rbegin(); it != ids->rend(); ++it) {
            if (candidate(*it)) return *it;
        }
    } else {
        for (int id : *ids) {
            if (candidate(id)) return id;
        }
    }
    return 0;
}

void table::all_matches(const condition* conditions, int n, std::set<int>& ids) const
{
    bool indexed = false;
    const id_set* candidates = narrowest_candidates(conditions, n, indexed);
    if (!indexed) {
        scan_up(0, [&](int id, const row& r) {
            if (matches(r, conditions, n)) ids.insert(ids.end(), id);
            return false;
        });
        return;
    }
    if (n == 1) {
        for (int id : *candidates) ids.insert(ids.end(), id);
        return;
    }
    for (int id : *candidates) {
        const row* r = row_of(id);
        if (r && matches(*r, conditions, n)) ids.insert(ids.end(), id);
    }
}

int table::count_matches(const condition* conditions, int n) const
{
    bool indexed = false;
    const id_set* candidates = narrowest_candidates(conditions, n, indexed);
    int total = 0;
    if (!indexed) {
        scan_up(0, [&](int, const row& r) {
            if (matches(r, conditions, n)) total++;
            return false;
        });
        return total;
    }
    if (n == 1) return int(candidates->size());
    for (int id : *candidates) {
        const row* r = row_of(id);
        if (r && matches(*r, conditions, n)) total++;
    }
    return total;
}

int table::find_pairs(const str* const* names, const str* const* values, int n, bool descending) const
{
    int numbers[4];
    if (!resolve(names, n, numbers)) return 0;
    return find_at(numbers, values, n, descending);
}

int table::find_at(const int* numbers, const str* const* values, int n, bool descending) const
{
    condition conditions[4];
    for (int i = 0; i < n; i++) {
        if (!declares(numbers[i])) return 0;
        conditions[i] = condition{numbers[i], values[i]};
    }
    return first_match(conditions, n, descending);
}

std::set<int> table::select_pairs(const str* const* names, const str* const* values, int n) const
{
    int numbers[4];
    if (!resolve(names, n, numbers)) return {};
    return select_at(numbers, values, n);
}

std::set<int> table::select_at(const int* numbers, const str* const* values, int n) const
{
    std::set<int> ids;
    condition conditions[4];
    for (int i = 0; i < n; i++) {
        if (!declares(numbers[i])) return ids;
        conditions[i] = condition{numbers[i], values[i]};
    }
    all_matches(conditions, n, ids);
    return ids;
}

int table::find(const str& column1, const str& value1) const
{
    const str* names[] = {&column1};
    const str* values[] = {&value1};
    return find_pairs(names, values, 1, false);
}

int table::find(const str& column1, const str& value1, const str& column2, const str& value2) const
{
    const str* names[] = {&column1, &column2};
    const str* values[] = {&value1, &value2};
    return find_pairs(names, values, 2, false);
}

int table::find(const str& column1, const str& value1, const str& column2, const str& value2,
                const str& column3, const str& value3) const
{
    const str* names[] = {&column1, &column2, &column3};
    const str* values[] = {&value1, &value2, &value3};
    return find_pairs(names, values, 3, false);
}

int table::find(const str& column1, const str& value1, const str& column2, const str& value2,
                const str& column3, const str& value3, const str& column4, const str& value4) const
{
    const str* names[] = {&column1, &column2, &column3, &column4};
    const str* values[] = {&value1, &value2, &value3, &value4};
    return find_pairs(names, values, 4, false);
}

std::set<int> table::select() const
{
    std::set<int> ids;
    scan_up(0, [&](int id, const row&) {
        ids.insert(ids.end(), id);
        return false;
    });
    return ids;
}

std::set<int> table::select(const str& column1, const str& value1) const
{
    const str* names[] = {&column1};
    const str* values[] = {&value1};
    return select_pairs(names, values, 1);
}

std::set<int> table::select(const str& column1, const str& value1, const str& column2, const str& value2) const
{
    const str* names[] = {&column1, &column2};
    const str* values[] = {&value1, &value2};
    return select_pairs(names, values, 2);
}

std::set<int> table::select(const str& column1, const str& value1, const str& column2, const str& value2,
                            const str& column3, const str& value3) const
{
    const str* names[] = {&column1, &column2, &column3};
    const str* values[] = {&value1, &value2, &value3};
    return select_pairs(names, values, 3);
}

std::set<int> table::select_not(const str& column, const str& value) const
{
    return select_not_at(find_column(column), value);
}

std::set<int> table::select_not_at(int n, const str& value) const
{
    std::set<int> ids;
    if (!declares(n)) return ids;
    scan_up(0, [&](int id, const row& r) {
        if (r.value(n) != value) ids.insert(ids.end(), id);
        return false;
    });
    return ids;
}

bool table::exists_prefix(const str& column1, const str& value1, const str& column2, const str& prefix) const
{
    return exists_prefix_at(find_column(column1), value1, find_column(column2), prefix);
}

bool table::exists_prefix_at(int n1, const str& value1, int n2, const str& prefix) const
{
    if (!declares(n1) || !declares(n2)) return false;
    // A value shorter than the prefix stays shorter when cut, so it never matches.
    auto begins = [&](const row& r) { return r.value(n2).leftstr(prefix.length()) == prefix; };
    auto index = indexes.find(n1);
    if (index == indexes.end()) {
        return scan_up(0, [&](int, const row& r) { return r.value(n1) == value1 && begins(r); }) != 0;
    }
    auto entry = index->second.by_value.find(value1);
    if (entry == index->second.by_value.end()) return false;
    for (int id : entry->second) {
        const row* r = row_of(id);
        if (r && begins(*r)) return true;
    }
    return false;
}

int table::count(const str& column1, const str& value1) const
{
    const int numbers[] = {find_column(column1)};
    const str* values[] = {&value1};
    return count_at(numbers, values, 1);
}

int table::count(const str& column1, const str& value1, const str& column2, const str& value2) const
{
    const int numbers[] = {find_column(column1), find_column(column2)};
    const str* values[] = {&value1, &value2};
    return count_at(numbers, values, 2);
}

int table::count_at(const int* numbers, const str* const* values, int n) const
{
    ctrl_run_mutex.must_own();
    srv_run_mutex.must_not_own();
    condition conditions[4];
    for (int i = 0; i < n; i++) {
        if (!declares(numbers[i])) return 0;
        conditions[i] = condition{numbers[i], values[i]};
    }
    return count_matches(conditions, n);
}

std::vector<std::pair<str, int>> table::value_counts_at(int column) const
{
    std::vector<std::pair<str, int>> counts;
    const auto index = indexes.find(column);
    if (index == indexes.end()) return counts;
    counts.reserve(index->second.by_value.size());
    for (const auto& [value, ids] : index->second.by_value) counts.emplace_back(value, int(ids.size()));
    return counts;
}

int table::size() const
{
    int total = 0;
    for (const auto& [number, page] : pages) total += page.used_count;
    return total;
}

str table::get_statistics() const
{
    str line = str::sprintf("idx=%d size=%d col=%d", str::make_arg(next_id), str::make_arg(get_size()),
                            str::make_arg(int(columns.size())));
    for (const auto& [column, index] : indexes) {
        line += str::sprintf(" %d", str::make_arg(int(index.by_value.size())));
    }
    return line;
}
