// Replacing one level's administrators with a posted list.
#include "web/forms/administrator_list.h"

#include <set>

#include "db/schema.h"
#include "pbx/accounts/administrator_names.h"

namespace {

const str& blanks()
{
    static const str set(" \t\r\n");
    return set;
}

str trimmed_field(const std::map<str, str>& fields, const str& name)
{
    const auto found = fields.find(name);
    return found == fields.end() ? str() : found->second.trim(blanks());
}

}  // namespace

str administrator_name_refusal(int level, const str& name)
{
    const str level_text = level == 0 ? str() : str(level, 1);
    if (name.empty() || admins.find(admins_col::name, name, admins_col::domain, level_text) != 0) return str();
    return administrator_name_taken(level, name) ? str("another administrator signs in with this name") : str();
}

void replace_administrators(int level, const std::vector<administrator_entry>& entries,
                            bool (*may_add)(const administrator_entry& entry))
{
    const str level_text = level == 0 ? str() : str(level, 1);
    std::set<int> unnamed = admins.select(admins_col::domain, level_text);
    for (const administrator_entry& entry : entries) {
        if (entry.name.empty()) continue;
        int row = admins.find(admins_col::name, entry.name, admins_col::domain, level_text);
        if (row == 0) {
            if (!may_add(entry)) continue;
            row = admins.add(false);
            if (row == 0) continue;
            admins.set(row, admins_col::domain, level_text, false);
            admins.set(row, admins_col::name, entry.name, false);
        }
        admins.set(row, admins_col::email, entry.email, false);
        admins.set(row, admins_col::phone, entry.phone, false);
        if (entry.password) admins.set(row, admins_col::password, *entry.password, false);
        // A failed write is told by the door of the form or REST request.
        static_cast<void>(admins.write_row(row, true));
        unnamed.erase(row);
    }
    for (int row : unnamed) admins.remove(row);
}

std::optional<administrator_list_refusal> save_administrators(const std::map<str, str>& fields, int level)
{
    const str level_text = level == 0 ? str() : str(level, 1);
    std::map<str, administrator_entry> posted;
    for (int n = 0;; n++) {
        const str number(n, 1);
        if (fields.find(str("admin_name") + number) == fields.end()) break;
        const str name = trimmed_field(fields, str("admin_name") + number);
        // A row's delete button leaves its administrator out of the list.
        if (name.empty() || fields.find(str("admin_delete") + number) != fields.end()) continue;
        const str password = trimmed_field(fields, str("admin_pass") + number);
        const str refusal = administrator_name_refusal(level, name);
        if (!refusal.empty()) return administrator_list_refusal{str("admin_name") + number, refusal};
        administrator_entry& entry = posted[name];
        entry.name = name;
        entry.email = trimmed_field(fields, str("admin_email") + number);
        entry.phone = trimmed_field(fields, str("admin_phone") + number);
        if (!password.empty()) {
            entry.password = password;
        } else if (const int stored = admins.find(admins_col::name, name, admins_col::domain, level_text); stored != 0) {
            // The page shows no password: an empty field keeps the one stored
            // before this save, whatever an earlier row of the name posted.
            entry.password = admins.get(stored, admins_col::password);
        }
    }
    std::vector<administrator_entry> entries;
    for (auto& [name, entry] : posted) {
        // The page makes every row it names, with an empty password if none.
        if (!entry.password) entry.password = str();
        entries.push_back(std::move(entry));
    }
    replace_administrators(level, entries, [](const administrator_entry&) { return true; });
    return std::nullopt;
}
