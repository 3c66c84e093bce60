// typed_table: a table whose columns are fixed when it is made, reached by a
// column enum of its own instead of by name, so that a misspelt column or a
// column of another table does not compile. Each global table of
// db/schema.h is one; its enum lists the columns in declaration order, and
// an enumerator's value is the column's number in the table.
// The column names stay inside db/; a name that comes from outside (a form,
// the SOAP API, a template keyword, an import) is checked by column_named.
#pragma once
#include <optional>
#include <set>

#include "core/string/str.h"
#include "db/table.h"
#include "runtime/sync/half_mutexes.h"

// The columns of the table of enum C: `declared` in order and their `count`.
// db/schema.h specialises it for every table of db/table_list.h.
template <class C>
struct table_columns;

class table_access;

// The name-taking operations of table stay out of reach: outside db/ a
// column is its enum, and a name from outside goes through column_named.
template <class C>
class typed_table : private table {
public:
    using column = C;
    static constexpr int column_count = table_columns<C>::count;

    explicit typed_table(bool write_to_fs) : table(write_to_fs, table_columns<C>::declared, column_count) {}

    // The column's name as the row files and outside callers spell it.
    static const char* name_of(C c) { return table_columns<C>::declared[int(c)].name; }
    // The column of a name that came from outside; none for a name the
    // table does not declare. One look-up in the table's own index of names.
    std::optional<C> column_named(const str& name) const
    {
        const int n = find_column(name);
        if (n < 0 || n >= column_count) return std::nullopt;
        return C(n);
    }
    // Whether the table keeps the column's values enciphered (passwords,
    // PINs, keys), as its declaration marks it.
    static constexpr bool is_encrypted(C c) { return table_columns<C>::declared[int(c)].encrypted; }
    // Whether an archive without secrets left the row's value of the column
    // out and nobody has set it since (see table::left_out_secrets_column).
    bool secret_left_out(int id, C c) const REQUIRES(ctrl_run_mutex)
    {
        return table::secret_left_out(id, str(table_columns<C>::declared[int(c)].name));
    }
    // The column n places after c, for runs of numbered columns (code_0 to
    // code_9); none past the table's last column.
    static std::optional<C> column_after(C c, int n)
    {
        const int i = int(c) + n;
        if (n < 0 || i >= column_count) return std::nullopt;
        return C(i);
    }

    // What names no column stays as table has it.
    using table::add;
    using table::clear;
    using table::clear_row;
    using table::dont_create;
    using table::exists;
    using table::first;
    using table::get_index;
    using table::get_name;
    using table::get_size;
    using table::get_statistics;
    using table::last;
    using table::list_rows;
    using table::next;
    using table::open;
    using table::previous;
    using table::read;
    using table::read_index;
    using table::read_row;
    using table::remove;
    using table::revision;
    using table::set_callback;
    using table::size;
    using table::touch;
    using table::use_binary;
    using table::write_changed_rows;
    using table::write_index;
    using table::write_row;
    using table::write_to_fs;
    using table::writes_files;
    using typename table::change_callback;
    std::set<int> select() const REQUIRES(ctrl_run_mutex) { return table::select(); }

    str get(int id, C c) const REQUIRES(ctrl_run_mutex) { return get_at(id, int(c)); }
    bool set(int id, C c, const str& value, bool write, bool notify = true) REQUIRES(ctrl_run_mutex)
    {
        return set_at(id, int(c), value, write, notify);
    }

    // Look-ups as table's: pairs of a column and the value it must hold.
    int find(C c1, const str& v1) const REQUIRES(ctrl_run_mutex) { return first_of(false, {c1}, {&v1}); }
    int find(C c1, const str& v1, C c2, const str& v2) const REQUIRES(ctrl_run_mutex)
    {
        return first_of(false, {c1, c2}, {&v1, &v2});
    }
    int find(C c1, const str& v1, C c2, const str& v2, C c3, const str& v3) const REQUIRES(ctrl_run_mutex)
    {
        return first_of(false, {c1, c2, c3}, {&v1, &v2, &v3});
    }
    int find(C c1, const str& v1, C c2, const str& v2, C c3, const str& v3, C c4, const str& v4) const
        REQUIRES(ctrl_run_mutex)
    {
        return first_of(false, {c1, c2, c3, c4}, {&v1, &v2, &v3, &v4});
    }
    int first_where(C c1, const str& v1) const REQUIRES(ctrl_run_mutex) { return first_of(false, {c1}, {&v1}); }
    int first_where(C c1, const str& v1, C c2, const str& v2) const REQUIRES(ctrl_run_mutex)
    {
        return first_of(false, {c1, c2}, {&v1, &v2});
    }
    int first_where(C c1, const str& v1, C c2, const str& v2, C c3, const str& v3) const REQUIRES(ctrl_run_mutex)
    {
        return first_of(false, {c1, c2, c3}, {&v1, &v2, &v3});
    }
    int last_where(C c1, const str& v1) const REQUIRES(ctrl_run_mutex) { return first_of(true, {c1}, {&v1}); }
    int last_where(C c1, const str& v1, C c2, const str& v2) const REQUIRES(ctrl_run_mutex)
    {
        return first_of(true, {c1, c2}, {&v1, &v2});
    }
    int last_where(C c1, const str& v1, C c2, const str& v2, C c3, const str& v3) const REQUIRES(ctrl_run_mutex)
    {
        return first_of(true, {c1, c2, c3}, {&v1, &v2, &v3});
    }
    std::set<int> select(C c1, const str& v1) const REQUIRES(ctrl_run_mutex) { return all_of({c1}, {&v1}); }
    std::set<int> select(C c1, const str& v1, C c2, const str& v2) const REQUIRES(ctrl_run_mutex)
    {
        return all_of({c1, c2}, {&v1, &v2});
    }
    std::set<int> select(C c1, const str& v1, C c2, const str& v2, C c3, const str& v3) const
        REQUIRES(ctrl_run_mutex)
    {
        return all_of({c1, c2, c3}, {&v1, &v2, &v3});
    }
    std::set<int> select_not(C c, const str& value) const REQUIRES(ctrl_run_mutex)
    {
        return select_not_at(int(c), value);
    }
    bool exists_prefix(C c1, const str& v1, C c2, const str& prefix) const REQUIRES(ctrl_run_mutex)
    {
        return exists_prefix_at(int(c1), v1, int(c2), prefix);
    }
    int count(C c1, const str& v1) const REQUIRES(ctrl_run_mutex)
    {
        const int numbers[] = {int(c1)};
        const str* values[] = {&v1};
        return count_at(numbers, values, 1);
    }
    int count(C c1, const str& v1, C c2, const str& v2) const REQUIRES(ctrl_run_mutex)
    {
        const int numbers[] = {int(c1), int(c2)};
        const str* values[] = {&v1, &v2};
        return count_at(numbers, values, 2);
    }
    void remove_where(C c1, const str& v1) REQUIRES(ctrl_run_mutex) { remove_all({c1}, {&v1}); }
    void remove_where(C c1, const str& v1, C c2, const str& v2) REQUIRES(ctrl_run_mutex)
    {
        remove_all({c1, c2}, {&v1, &v2});
    }
    void remove_where(C c1, const str& v1, C c2, const str& v2, C c3, const str& v3) REQUIRES(ctrl_run_mutex)
    {
        remove_all({c1, c2, c3}, {&v1, &v2, &v3});
    }
    void remove_where(C c1, const str& v1, C c2, const str& v2, C c3, const str& v3, C c4, const str& v4)
        REQUIRES(ctrl_run_mutex)
    {
        remove_all({c1, c2, c3, c4}, {&v1, &v2, &v3, &v4});
    }
    // The next (previous) row holding in the columns what row id holds now.
    int next_where(int id, C c1) const REQUIRES(ctrl_run_mutex) { return step_of(id, false, {c1}); }
    int next_where(int id, C c1, C c2) const REQUIRES(ctrl_run_mutex) { return step_of(id, false, {c1, c2}); }
    int next_where(int id, C c1, C c2, C c3) const REQUIRES(ctrl_run_mutex) { return step_of(id, false, {c1, c2, c3}); }
    int previous_where(int id, C c1) const REQUIRES(ctrl_run_mutex) { return step_of(id, true, {c1}); }
    int previous_where(int id, C c1, C c2) const REQUIRES(ctrl_run_mutex) { return step_of(id, true, {c1, c2}); }
    int previous_where(int id, C c1, C c2, C c3) const REQUIRES(ctrl_run_mutex)
    {
        return step_of(id, true, {c1, c2, c3});
    }
    uint64_t changes(C c) const REQUIRES(ctrl_run_mutex) { return changes_at(int(c)); }
    std::vector<std::pair<str, int>> value_counts(C c) const REQUIRES(ctrl_run_mutex)
    {
        return value_counts_at(int(c));
    }

private:
    friend class table_access;

    // Up to four columns with their values, as the number forms take them.
    struct pairs {
        pairs(std::initializer_list<C> cs, std::initializer_list<const str*> vs) : n(int(cs.size()))
        {
            int i = 0;
            for (C c : cs) numbers[i++] = int(c);
            i = 0;
            for (const str* v : vs) values[i++] = v;
        }
        int n;
        int numbers[4] = {};
        const str* values[4] = {};
    };
    int first_of(bool descending, std::initializer_list<C> cs, std::initializer_list<const str*> vs) const
        REQUIRES(ctrl_run_mutex)
    {
        const pairs p(cs, vs);
        return find_at(p.numbers, p.values, p.n, descending);
    }
    std::set<int> all_of(std::initializer_list<C> cs, std::initializer_list<const str*> vs) const
        REQUIRES(ctrl_run_mutex)
    {
        const pairs p(cs, vs);
        return select_at(p.numbers, p.values, p.n);
    }
    void remove_all(std::initializer_list<C> cs, std::initializer_list<const str*> vs) REQUIRES(ctrl_run_mutex)
    {
        const pairs p(cs, vs);
        remove_at(p.numbers, p.values, p.n);
    }
    int step_of(int id, bool descending, std::initializer_list<C> cs) const REQUIRES(ctrl_run_mutex)
    {
        const pairs p(cs, {});
        return step_at(id, p.numbers, p.n, descending);
    }
};

// The whole table behind a typed one, by name: for db/ and for the callers
// whose column names come from outside (the SOAP database API, backups and
// imports, the template keywords that name columns), which reach it through
// find_table.
class table_access {
public:
    template <class C>
    static table& whole(typed_table<C>& t)
    {
        return t;
    }
    template <class C>
    static const table& whole(const typed_table<C>& t)
    {
        return t;
    }
};
