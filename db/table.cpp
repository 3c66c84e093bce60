// The table's data model and row access: columns, pages with their slot
// links, value indexes, and creating, changing and removing rows in memory.
// The file side of these operations (write_row, write_index) is table_files.cpp.
#include "db/table.h"

#include <cstring>
#include <vector>

#include "db/table_internal.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"

namespace {

// Names longer than the binary row form's 15-bit length field cannot be stored.
constexpr int longest_column_name = 32767;

const table::row& shared_empty_row()
{
    // Never destroyed: rows handed out may be read during exit.
    static const table::row* empty = new table::row;
    return *empty;
}

}  // namespace

// ---- row ----

table::row::row(const row& other) : changed(other.changed), urgent(other.urgent), stored(other.stored)
{
    resize(other.count);
    for (int i = 0; i < other.count; i++) values[i] = other.values[i];
}

table::row& table::row::operator=(const row& other)
{
    if (this == &other) return *this;
    changed = other.changed;
    urgent = other.urgent;
    stored = other.stored;
    resize(other.count);
    for (int i = 0; i < count; i++) values[i] = i < other.count ? other.values[i] : empty_str;
    return *this;
}

table::row::~row()
{
    delete[] values;
}

void table::row::resize(int n)
{
    if (n <= count) return;
    str* grown = new str[n];
    for (int i = 0; i < count; i++) grown[i] = values[i];
    delete[] values;
    values = grown;
    count = n;
}

void table::row::shrink(int n)
{
    if (n >= count) return;
    str* kept = n > 0 ? new str[n] : nullptr;
    for (int i = 0; i < n; i++) kept[i] = values[i];
    delete[] values;
    values = kept;
    count = n;
}

str& table::row::slot(int column, int limit)
{
    if (column >= count) {
        int n = count * 2;
        if (n > limit) n = limit;
        resize(n > column ? n : column + 1);
    }
    return values[column];
}

const str& table::row::value(int column) const
{
    if (column < 0 || column >= count) return empty_str;
    return values[column];
}

// ---- rowpage ----

table::rowpage::rowpage()
{
    std::memset(rows, 0, sizeof rows);
    std::memset(next_link, 0, sizeof next_link);
    std::memset(prev_link, 0, sizeof prev_link);
}

table::rowpage::rowpage(const rowpage& other)
{
    std::memset(rows, 0, sizeof rows);
    *this = other;
}

table::rowpage& table::rowpage::operator=(const rowpage& other)
{
    if (this == &other) return *this;
    for (int s = 0; s < page_slots; s++) {
        delete rows[s];
        rows[s] = other.rows[s] ? new row(*other.rows[s]) : nullptr;
    }
    used_count = other.used_count;
    base_id = other.base_id;
    first_used = other.first_used;
    last_used = other.last_used;
    std::memcpy(next_link, other.next_link, sizeof next_link);
    std::memcpy(prev_link, other.prev_link, sizeof prev_link);
    return *this;
}

table::rowpage::~rowpage()
{
    for (int s = 0; s < page_slots; s++) delete rows[s];
}

void table::rowpage::occupy(int id)
{
    const int s = id % page_slots;
    if (used_count++ == 0) {
        first_used = last_used = int16_t(s);
        next_link[s] = int16_t(s + 1);
        prev_link[s] = int16_t(s - 1);
        return;
    }
    const int f = first_used;
    const int l = last_used;
    if (s < f) {
        for (int j = s; j < f; j++) next_link[j] = int16_t(f);
        for (int i = f; i > s; i--) prev_link[i] = int16_t(s);
        first_used = int16_t(s);
        prev_link[s] = int16_t(s - 1);
    } else if (s > l) {
        for (int i = l; i < s; i++) next_link[i] = int16_t(s);
        for (int i = s; i > l; i--) prev_link[i] = int16_t(l);
        last_used = int16_t(s);
        next_link[s] = int16_t(s + 1);
    } else {
        // A free slot between rows: its own links already name its neighbours.
        for (int i = prev_link[s]; i < s; i++) next_link[i] = int16_t(s);
        for (int i = next_link[s]; i > s; i--) prev_link[i] = int16_t(s);
    }
}

void table::rowpage::release(int id)
{
    const int s = id % page_slots;
    if (--used_count == 0) {
        reset();
        return;
    }
    if (s == first_used) {
        first_used = next_link[s];
    } else if (s == last_used) {
        last_used = prev_link[s];
    } else {
        const int b = prev_link[s];
        const int c = next_link[s];
        for (int i = c; i > s; i--) prev_link[i] = int16_t(b);
        for (int i = b; i < s; i++) next_link[i] = int16_t(c);
    }
}

void table::rowpage::reset()
{
    used_count = 0;
    first_used = page_slots;
    last_used = 0;
}

// ---- dbindex ----

const str& table::dbindex::add(int id, const str& value)
{
    const auto entry = by_value.try_emplace(value).first;
    entry->second.insert(id);
    return entry->first;
}

void table::dbindex::remove(int id, const str& value)
{
    auto it = by_value.find(value);
    if (it == by_value.end()) return;
    it->second.erase(id);
    if (it->second.empty()) by_value.erase(it);
}

// ---- table ----

table::table(bool write_to_fs) : persistent(write_to_fs)
{
    register_live_table(this, true);
}

table::table(bool write_to_fs, const column_declaration* declared, int count) : table(write_to_fs)
{
    for (int i = 0; i < count; i++) {
        add_column(str(declared[i].name), declared[i].indexed, declared[i].encrypted);
        if (declared[i].lazy) add_lazy_column(str(declared[i].name));
        if (declared[i].secret) add_secret_column(str(declared[i].name));
    }
}

table::~table()
{
    forget_deferred_rows(this);
    forget_lazy_rows(this);
    register_live_table(this, false);
    // A table made later at the same address starts with an exact counter.
    write_counter_ahead(this, 0);
}

void table::add_column(const str& column, bool indexed, bool is_encrypted)
{
    if (column.empty() || column.length() > longest_column_name) return;
    int n;
    auto it = columns.find(column);
    if (it == columns.end()) {
        n = int(columns.size());
        columns.emplace(column, n);
        if (is_encrypted) encrypted.insert(n);
        if (column == left_out_secrets_column) left_out_column = n;
        // Existing rows read the new column as empty, past their ends.
        if (indexed) build_index(n);
        return;
    }
    n = it->second;
    if (is_encrypted)
        encrypted.insert(n);
    else
        encrypted.erase(n);
    if (indexed && indexes.count(n) == 0)
        build_index(n);
    else if (!indexed)
        indexes.erase(n);
}

void table::add_lazy_column(const str& column)
{
    const int n = find_column(column);
    if (n >= 0) lazy.insert(n);
}

void table::add_secret_column(const str& column)
{
    const int n = find_column(column);
    if (n >= 0) secret.insert(n);
}

void table::count_column_change(int column)
{
    if (size_t(column) >= column_changes.size()) column_changes.resize(size_t(column) + 1);
    column_changes[size_t(column)]++;
}

uint64_t table::changes(const str& column) const
{
    return changes_at(find_column(column));
}

uint64_t table::changes_at(int n) const
{
    return row_changes + (n >= 0 && size_t(n) < column_changes.size() ? column_changes[size_t(n)] : 0);
}

int table::find_column(const str& column) const
{
    auto it = columns.find(column);
    return it == columns.end() ? -1 : it->second;
}

table::row* table::row_of(int id) const
{
    if (id < 1) return nullptr;
    auto it = pages.find(id / page_slots);
    if (it == pages.end()) return nullptr;
    return it->second.rows[id % page_slots];
}

bool table::exists(int id) const
{
    return row_of(id) != nullptr;
}

str table::get(int id, const str& column) const
{
    return get_at(id, find_column(column));
}

str table::get_at(int id, int column) const
{
    ctrl_run_mutex.must_own();
    if (!declares(column)) return str();
    const row* r = row_of(id);
    if (!r) return str();
    return r->value(column);
}

bool table::set(int id, const str& column, const str& value, bool write, bool notify)
{
    const int n = find_column(column);
    if (n < 0) {
        // A misspelt column would otherwise lose the value without a trace.
        if (log_enabled(log_category::GENERAL, 1)) {
            log_add_message(log_category::GENERAL, 1, 0,
                            str::sprintf("Writing to column %s which table %s does not have, ignoring request",
                                         str::make_arg(column), str::make_arg(name)),
                            empty_str);
        }
        return false;
    }
    return set_at(id, n, value, write, notify);
}

bool table::set_at(int id, int n, const str& value, bool write, bool notify)
{
    if (!declares(n)) return false;
    if (id < 1 || id > max_row_id) return true;
    if (row* r = row_of(id)) {
        // A secret given again is no longer waited for.
        if (left_out_column >= 0 && n != left_out_column && !value.empty() &&
            (encrypted_column(n) || secret.count(n) != 0) && !r->value(left_out_column).empty())
            take_off_left_out(id, n);
        const str old = r->value(n);
        if (old != value) {
            revision_count++;
            r->changed = true;
            if (!lazy_column(n)) r->urgent = true;
            count_column_change(n);
        }
        // An empty value past the row's end is there already. An indexed
        // value takes its index's key, which shares its bytes with every row
        // of the same value, instead of a block of its own.
        auto ix = indexes.find(n);
        const str* kept = &value;
        if (ix != indexes.end()) {
            ix->second.remove(id, old);
            kept = &ix->second.add(id, value);
        }
        if (n < r->count || !value.empty()) r->slot(n, int(columns.size())) = *kept;
        return write ? write_row(id, notify) : true;
    }
    if (!create_missing) {
        if (log_enabled(log_category::GENERAL, 2)) {
            log_add_message(log_category::GENERAL, 2, 0,
                            str::sprintf("Writing to row %d which does not exist in table %s, ignoring request",
                                         str::make_arg(id), str::make_arg(name)),
                            empty_str);
        }
        return true;
    }
    bool ok = true;
    // The counter file follows with the first row file it has to cover.
    if (id >= next_id) next_id = id + 1;
    row& r = make_row(id);
    // Setting the empty value creates a row that has nothing to write.
    if (!value.empty()) {
        r.changed = true;
        r.urgent = true;
        r.slot(n, int(columns.size())) = value;
    }
    file_in_indexes(id, r);
    // As above, an indexed value shares its key's bytes.
    if (!value.empty()) {
        auto ix = indexes.find(n);
        if (ix != indexes.end()) r.slot(n, int(columns.size())) = ix->second.by_value.find(value)->first;
    }
    if (write) ok = write_row(id, notify) && ok;
    return ok;
}

int table::add(bool write)
{
    if (next_id < 1) next_id = 1;
    int id;
    do {
        if (next_id > max_row_id) return 0;
        id = next_id++;
    } while (exists(id));
    row& r = make_row(id);
    // The counter on disk lies above every row file, and ids at or above it
    // are handed out only here: no file of an earlier run has this id.
    r.stored = false;
    if (write) r.changed = r.urgent = true;
    file_in_indexes(id, r);
    // A failed write leaves the row marked changed for the next write_row
    // and the retry timer; add answers with the id all the same, as the row
    // is made.
    if (write) static_cast<void>(write_row(id, true));
    return id;
}

bool table::remove(int id)
{
    row* r = row_of(id);
    if (!r) return true;
    row_changes++;
    for (auto& [column, index] : indexes) index.remove(id, r->value(column));
    revision_count++;
    const bool stored = r->stored;
    auto page = pages.find(id / page_slots);
    delete r;
    page->second.rows[id % page_slots] = nullptr;
    page->second.release(id);
    if (page->second.used_count == 0) pages.erase(page);
    // A row that never reached the writer (a binding shorter than the lazy
    // round) has no file to remove.
    if (!stored) {
        if (callback && files_wanted()) callback(name, id);
        return true;
    }
    return write_row(id, true);
}

void table::remove_pairs(const str* const* names, const str* const* values, int n)
{
    int numbers[4];
    if (!resolve(names, n, numbers)) return;
    remove_at(numbers, values, n);
}

void table::remove_at(const int* numbers, const str* const* values, int n)
{
    for (int i = 0; i < n; i++) {
        if (!declares(numbers[i])) return;
    }
    condition conditions[4];
    for (int i = 0; i < n; i++) conditions[i] = condition{numbers[i], values[i]};
    // Collected first, so that removing does not disturb the search.
    std::set<int> ids;
    all_matches(conditions, n, ids);
    for (int id : ids) remove(id);
}

void table::remove_where(const str& column1, const str& value1)
{
    const str* names[] = {&column1};
    const str* values[] = {&value1};
    remove_pairs(names, values, 1);
}

void table::remove_where(const str& column1, const str& value1, const str& column2, const str& value2)
{
    const str* names[] = {&column1, &column2};
    const str* values[] = {&value1, &value2};
    remove_pairs(names, values, 2);
}

void table::remove_where(const str& column1, const str& value1, const str& column2, const str& value2,
                         const str& column3, const str& value3)
{
    const str* names[] = {&column1, &column2, &column3};
    const str* values[] = {&value1, &value2, &value3};
    remove_pairs(names, values, 3);
}

void table::remove_where(const str& column1, const str& value1, const str& column2, const str& value2,
                         const str& column3, const str& value3, const str& column4, const str& value4)
{
    const str* names[] = {&column1, &column2, &column3, &column4};
    const str* values[] = {&value1, &value2, &value3, &value4};
    remove_pairs(names, values, 4);
}

void table::clear()
{
    std::vector<int> ids;
    ids.reserve(size_t(size()));
    scan_up(0, [&](int id, const row&) {
        ids.push_back(id);
        return false;
    });
    // Memory is emptied first, so that the change callback of each removed
    // row already finds it gone.
    pages.clear();
    revision_count++;
    for (auto& [column, index] : indexes) index.by_value.clear();
    row_changes++;
    next_id = 1;
    // The counter on disk goes back down with the rows, even one written
    // ahead.
    written_id = 0;
    // clear answers nothing: a file that could not be removed is logged by
    // write_row, and the counter failing is written again with the next row.
    for (int id : ids) static_cast<void>(write_row(id, true));
    static_cast<void>(write_index());
    remove_stray_row_files();
}

bool table::clear_row(int id)
{
    for (const auto& [column, number] : columns) set(id, column, empty_str, false, false);
    return write_row(id, true);
}

void table::touch(int id)
{
    if (row* r = row_of(id)) r->changed = r->urgent = true;
}

void table::get_values(int id, std::map<str, str>& values) const
{
    values.clear();
    const row* r = row_of(id);
    if (!r) return;
    for (const auto& [column, number] : columns) values[column] = r->value(number);
}

void table::set_values(int id, const std::map<str, str>& values, bool mark_changed)
{
    if (mark_changed) touch(id);
    for (const auto& [column, value] : values) set(id, column, value, false, false);
}

const table::row& table::get_row(int id) const
{
    const row* r = row_of(id);
    return r ? *r : shared_empty_row();
}

table::row& table::make_row(int id)
{
    revision_count++;
    const int page_number = id / page_slots;
    auto it = pages.find(page_number);
    if (it == pages.end()) {
        it = pages.try_emplace(page_number).first;
        it->second.base_id = page_number * page_slots;
    }
    rowpage& page = it->second;
    const int s = id % page_slots;
    if (!page.rows[s]) {
        page.rows[s] = new row;
        page.occupy(id);
        row_changes++;
    }
    return *page.rows[s];
}

void table::build_index(int column)
{
    dbindex& index = indexes[column];
    index.by_value.clear();
    scan_up(0, [&](int id, const row& r) {
        index.add(id, r.value(column));
        return false;
    });
}

void table::file_in_indexes(int id, const row& r)
{
    for (auto& [column, index] : indexes) index.add(id, r.value(column));
}
