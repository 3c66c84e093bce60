// Replacing one level's administrators with the posted list.
#include "web/forms/administrator_list.h"

#include "db/schema.h"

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

void save_administrators(const std::map<str, str>& fields, int level)
{
    const str level_text = level == 0 ? str() : str(level, 1);
    const str name_column("name"), domain_column("domain");
    std::map<str, admin_set> posted;
    for (int n = 0;; n++) {
        const str number(n, 1);
        if (fields.find(str("admin_name") + number) == fields.end()) break;
        const str name = trimmed_field(fields, str("admin_name") + number);
        if (name.empty()) continue;
        const str password = trimmed_field(fields, str("admin_pass") + number);
        admin_set& entry = posted[name];
        entry.email = trimmed_field(fields, str("admin_email") + number);
        entry.phone = trimmed_field(fields, str("admin_phone") + number);
        if (!password.empty()) {
            entry.password = password;
        } else if (const int stored = admins.find(name_column, name, domain_column, level_text); stored != 0) {
            // The page shows no password: an empty field keeps the stored one.
            entry.password = admins.get(stored, str("password"));
        }
    }
    admins.remove_where(domain_column, level_text);
    for (const auto& [name, entry] : posted) {
        const int row = admins.add(false);
        admins.set(row, domain_column, level_text, false);
        admins.set(row, name_column, name, false);
        admins.set(row, str("email"), entry.email, false);
        admins.set(row, str("phone"), entry.phone, false);
        admins.set(row, str("password"), entry.password, true);
    }
}
