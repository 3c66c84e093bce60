// The group accounts' recorded prompts and the rows that own them.
#include "pbx/accounts/prompt_recordings.h"

#include "core/string/file_helpers.h"
#include "core/text/random.h"
#include "ctrl/media_file_commands.h"
#include "db/row_files.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/table_by_name.h"
#include "pbx/accounts/account_deletion.h"

namespace {

struct prompt_table {
    const char* name;
    const char* kind;  // the beginning of the names the server gives
    std::initializer_list<const char*> columns;
};

const prompt_table prompt_tables[] = {
    {"attendants", "att", {"wavfile", "wf1", "wf2", "wf3", "wf4", "wf5"}},
    {"ivrnodes", "ivr", {"wavfile"}},
    {"acds", "acd",
     {"wavfile0", "wavfile1", "wavfile2", "wavfile3", "wavfile4", "wavfile5", "wavfile6", "wavfile7", "wavfile8",
      "wavfile9"}},
    {"hoots", "pag", {"wavfile"}},
};

const prompt_table* find_prompt_table(const str& name)
{
    for (const prompt_table& entry : prompt_tables)
        if (name == entry.name) return &entry;
    return nullptr;
}

bool lists(const prompt_table& entry, const str& column)
{
    for (const char* listed : entry.columns)
        if (column == listed) return true;
    return false;
}

// The path a column's text names, kept inside recordings/.
str confined(const str& table_name, const str& column, const str& value)
{
    return row_file_path(table_name, column, value);
}

// "recordings/<kind>-<random part>.wav" of one of the prompt kinds: a name
// only new_prompt_file_name makes.
bool server_prompt_name(const str& path)
{
    const str folder("recordings/");
    const str extension(".wav");
    if (path.leftstr(folder.length()) != folder || path.rightstr(extension.length()) != extension) return false;
    const str base = path.midstr(folder.length(), path.length() - folder.length() - extension.length());
    for (const prompt_table& entry : prompt_tables) {
        const str head = str(entry.kind) + "-";
        if (base.leftstr(head.length()) != head || base.length() == head.length()) continue;
        for (int i = head.length(); i < base.length(); i++) {
            const char c = base[i];
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
        }
        return true;
    }
    return false;
}

// The names the server gave the account's recordings before they had a
// random part: "att12.wav", "att3_12.wav", "ivr12.wav", "acd0_12.wav",
// "pag12.wav" for account 12, and the files of its prompt folder.
bool older_own_name(int account, const str& path)
{
    const str folder = account_prompt_folder(account);
    if (!folder.empty() && path.leftstr(folder.length() + 1) == folder + "/" &&
        !path.midstr(folder.length() + 1).contains('/'))
        return true;
    const recording_owner owner = recording_file_owner(path);
    if (owner.rows != &table_access::whole(users) || owner.id != account) return false;
    // Only the prompt kinds: the account's name or greetings are no row's.
    const str base = path.midstr(int(sizeof("recordings/")) - 1);
    for (const char* kind : {"att", "ivr", "acd", "pag"})
        if (base.leftstr(3) == kind) return true;
    return false;
}

// Whether a prompt column other than the slot's names the path; with
// whole_row, only those of other rows count.
bool named_by_another(const prompt_slot& slot, const str& path, bool whole_row) REQUIRES(ctrl_run_mutex)
{
    if (path.empty()) return false;
    for (const prompt_table& entry : prompt_tables) {
        table& rows = find_table(str(entry.name));
        const bool same_table = slot.table_name == entry.name;
        for (int row : rows.select())
            for (const char* column : entry.columns) {
                if (same_table && row == slot.row && (whole_row || slot.column == column)) continue;
                if (confined(str(entry.name), str(column), rows.get(row, str(column))) == path) return true;
            }
    }
    return false;
}

bool remove_unshared(const prompt_slot& slot, const str& path, bool whole_row) REQUIRES(ctrl_run_mutex)
{
    if (path.empty() || named_by_another(slot, path, whole_row)) return true;
    // A file of another kind (a mailbox's name, someone's greeting) that an
    // old or hand-edited row named is not the row's to take along.
    if (!server_prompt_name(path) && !older_own_name(slot.account, path)) return true;
    send_delete_file(path, true);
    return !file_exists(path) || remove_file(path);
}

// Whether the path is the name the server gave the slot's own column
// before its names had a random part: "att12.wav" and "att3_12.wav" of an
// attendant, "ivr12.wav", "acd0_12.wav", "pag12.wav", or the column's file
// in the account's prompt folder.
bool older_column_name(const prompt_slot& slot, const str& path)
{
    if (path == account_prompt_file(slot.account, slot.column)) return true;
    const str account(slot.account, 1);
    str older;
    if (slot.table_name == "attendants")
        older = slot.column == "wavfile" ? str("att") + account : str("att") + slot.column.midstr(2) + "_" + account;
    else if (slot.table_name == "ivrnodes")
        older = str("ivr") + account;
    else if (slot.table_name == "acds")
        older = str("acd") + slot.column.midstr(7) + "_" + account;
    else if (slot.table_name == "hoots")
        older = str("pag") + account;
    return !older.empty() && path == str("recordings/") + older + ".wav";
}

}  // namespace

std::vector<str> prompt_columns(const str& table_name)
{
    std::vector<str> columns;
    if (const prompt_table* entry = find_prompt_table(table_name))
        for (const char* column : entry->columns) columns.emplace_back(column);
    return columns;
}

bool is_prompt_column(const str& table_name, const str& column)
{
    const prompt_table* entry = find_prompt_table(table_name);
    return entry != nullptr && lists(*entry, column);
}

std::optional<prompt_slot> account_prompt_slot(int account, const str& field)
{
    if (account <= 0 || !users.exists(account)) return std::nullopt;
    const str type = users.get(account, users_col::type);
    if (!is_prompt_column(type, field)) return std::nullopt;
    const int row = users.get(account, users_col::id).to_int();
    if (row <= 0 || !find_table(type).exists(row)) return std::nullopt;
    return prompt_slot{account, type, row, field};
}

std::optional<prompt_slot> row_prompt_slot(const str& table_name, int row, const str& column)
{
    if (row <= 0 || !is_prompt_column(table_name, column)) return std::nullopt;
    for (int account : users.select(users_col::id, str(row, 1)))
        if (users.get(account, users_col::type) == table_name) return account_prompt_slot(account, column);
    return std::nullopt;
}

str prompt_slot_value(const prompt_slot& slot)
{
    return find_table(slot.table_name).get(slot.row, slot.column);
}

str prompt_slot_file(const prompt_slot& slot)
{
    return confined(slot.table_name, slot.column, prompt_slot_value(slot));
}

str prompt_slot_existing(const prompt_slot& slot)
{
    const str file = prompt_slot_file(slot);
    if (file.empty() || !file_exists(file) || file_size(file) <= 0) return str();
    return file;
}

str new_prompt_file_name(const str& table_name)
{
    const prompt_table* entry = find_prompt_table(table_name);
    const str kind(entry != nullptr ? entry->kind : "prompt");
    // 64 random bits: nobody names the file before the recording that
    // makes it, so none can be claimed ahead of it.
    for (;;) {
        const str name = str::sprintf("recordings/%s-%s.wav", str::make_arg(kind), str::make_arg(random_string(13)));
        if (!file_exists(name)) return name;
    }
}

bool prompt_file_named_elsewhere(const prompt_slot& slot, const str& path)
{
    return named_by_another(slot, path, false);
}

const char* prompt_value_refusal(const prompt_slot& slot, const str& value)
{
    if (value.empty()) return nullptr;
    table& rows = find_table(slot.table_name);
    if (rows.get(slot.row, slot.column) == value) return nullptr;
    const str path = confined(slot.table_name, slot.column, value);
    if (path.empty()) return "names no recording of the recordings folder; nothing was stored";
    // Another prompt of the same row may play the file too.
    for (const char* column : find_prompt_table(slot.table_name)->columns)
        if (confined(slot.table_name, str(column), rows.get(slot.row, str(column))) == path) return nullptr;
    if (older_column_name(slot, path)) return nullptr;
    return "names a recording that is not this account's own; nothing was stored";
}

bool prompt_name_of_another(int account, const str& path)
{
    return recording_file_owner(path).rows != nullptr && !older_own_name(account, path);
}

bool prompt_file_owned(const prompt_slot& slot, const str& path)
{
    if (path.empty()) return false;
    if (older_own_name(slot.account, path)) return true;
    // A name the server gives another row's file (another account's
    // recording, greeting or name) is that row's.
    if (prompt_name_of_another(slot.account, path)) return false;
    for (const prompt_table& entry : prompt_tables) {
        table& rows = find_table(str(entry.name));
        for (int row : rows.select()) {
            if (slot.table_name == entry.name && row == slot.row) continue;
            for (const char* column : entry.columns)
                if (confined(str(entry.name), str(column), rows.get(row, str(column))) == path) return false;
        }
    }
    return true;
}

bool remove_unshared_prompt_file(const prompt_slot& slot, const str& path)
{
    return remove_unshared(slot, path, false);
}

bool store_prompt_recording(const prompt_slot& slot, const str& bytes, str& path)
{
    table& rows = find_table(slot.table_name);
    const str before = prompt_slot_file(slot);
    path = new_prompt_file_name(slot.table_name);
    if (!write_whole_file(bytes, path)) return false;
    if (!rows.set(slot.row, slot.column, path, true, true)) {
        remove_file(path, true);
        return false;
    }
    static_cast<void>(remove_unshared_prompt_file(slot, before));
    return true;
}

bool clear_prompt_recording(const prompt_slot& slot)
{
    // A file that stays is still named by its column.
    if (!remove_unshared_prompt_file(slot, prompt_slot_file(slot))) return false;
    return find_table(slot.table_name).set(slot.row, slot.column, str(), true, true);
}

void remove_account_prompt_files(int account)
{
    if (account <= 0 || !users.exists(account)) return;
    const prompt_table* entry = find_prompt_table(users.get(account, users_col::type));
    if (entry == nullptr) return;
    for (const char* column : entry->columns) {
        const std::optional<prompt_slot> slot = account_prompt_slot(account, str(column));
        // The row goes as a whole: its own columns keep none of its files.
        if (slot) static_cast<void>(remove_unshared(*slot, prompt_slot_file(*slot), true));
    }
}
