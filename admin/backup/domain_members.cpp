// The members of a configuration archive that belong to a domain out of
// reach; see domain_members.h.
#include "admin/backup/domain_members.h"

#include "db/column_rules.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/table_by_name.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/hold_music_file.h"

namespace {

bool ends_with(const str& text, const char* tail)
{
    const str end(tail);
    return text.length() >= end.length() && text.rightstr(end.length()) == end;
}

// A row id as the columns hold it; 0 for "", "0" and any other text.
int linked_id(const str& value)
{
    return value.is_number() && str(value.to_int(), 1) == value && value.to_int() > 0 ? value.to_int() : 0;
}

// The table a column's link names rows of; null for no row link.
const table* linked_table(column_link link)
{
    switch (link) {
    case column_link::dial_plan:
        return &table_access::whole(dial_plan);
    case column_link::trunk:
        return &table_access::whole(trunks);
    case column_link::location:
        return &table_access::whole(locations);
    case column_link::moh:
        return &table_access::whole(mohs);
    case column_link::button_list:
        return &table_access::whole(button_lists);
    case column_link::account:
        return &table_access::whole(users);
    case column_link::no_link:
    case column_link::one_row:
        break;
    }
    return nullptr;
}

// Whether row id of the table is there in the source and of a domain in
// reach (the installation's rows are).
bool row_in_reach(const table& rows, int id, const row_source& source, const std::function<bool(int)>& reaches)
    REQUIRES(ctrl_run_mutex)
{
    if (!source.exists(rows, id)) return false;
    if (&rows == &table_access::whole(domains)) return reaches(id);
    return reaches(row_domain(rows, id, source));
}

}  // namespace

str unreached_link_column(const table& rows, int id, const std::map<str, str>& values, const row_source& source,
                          const std::function<bool(int)>& reaches, const std::set<str>& files_out_of_reach)
{
    const row_source row(rows, id, values, source);
    // Every placing column on its own: a registration of his domain that
    // names a hidden account still rings that account's calls.
    for (const placing_link& link : placing_links(rows, id, values))
        if (!row_in_reach(*link.target, link.id, row, reaches)) return link.column;
    for (const column_rule& rule : column_rules_of(rows.get_name())) {
        const table* target = linked_table(rule.link);
        if (target == nullptr) continue;
        const auto found = values.find(str(rule.column));
        if (found == values.end()) continue;
        const int named = linked_id(found->second);
        if (named != 0 && !row_in_reach(*target, named, row, reaches)) return found->first;
    }
    for (const auto& [column, value] : values) {
        if (value.empty()) continue;
        const str path = &rows == &table_access::whole(mohs) && column == "file" ? hold_music_path(value) : value;
        if (!path.contains('/')) continue;
        if (files_out_of_reach.count(path) != 0) return column;
        const recording_owner owner = recording_file_owner(path);
        if (owner.rows != nullptr && owner.id != 0 && row.exists(*owner.rows, owner.id) &&
            !reaches(row_domain(*owner.rows, owner.id, row)))
            return column;
    }
    return str();
}

const table* row_file_member(const str& path, int& id)
{
    id = 0;
    const int slash = path.find(str("/"));
    if (slash <= 0 || path.midstr(slash + 1).contains('/') || !ends_with(path, ".xml")) return nullptr;
    const str number = path.midstr(slash + 1, path.length() - slash - 5);
    if (!number.is_number() || str(number.to_int(), 1) != number || number.to_int() <= 0) return nullptr;
    const table* rows = find_stored_table(path.leftstr(slash));
    if (rows != nullptr) id = number.to_int();
    return rows;
}

bool domain_members::out_of_reach(const str& path, const str& content)
{
    int id = 0;
    if (const table* rows = row_file_member(path, id)) {
        // The row as the file holds it, the rows it belongs to from the
        // source.
        std::map<str, str> values;
        rows->row_file_values(content, values);
        const row_source source(*rows, id, values, rows_);
        if (reaches_(row_domain(*rows, id, source))) return false;
        // What the row names goes with it: a message's recording, a
        // prompt, a hold-music file.
        for (const auto& [column, value] : values) {
            if (rows == &table_access::whole(mohs) && column == "file") named_files_.insert(hold_music_path(value));
            if (value.contains('/')) named_files_.insert(value);
        }
        count_++;
        return true;
    }
    bool out = named_files_.count(path) != 0;
    if (!out) {
        const recording_owner owner = recording_file_owner(path);
        out = owner.rows != nullptr && rows_.exists(*owner.rows, owner.id) &&
              !reaches_(row_domain(*owner.rows, owner.id, rows_));
    }
    if (out) count_++;
    return out;
}
