// The members of a configuration archive that belong to a domain out of
// reach; see domain_members.h.
#include "admin/backup/domain_members.h"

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

}  // namespace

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
