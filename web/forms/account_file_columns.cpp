// The file-naming columns of the account rows and their allowed values; see
// account_file_columns.h.
#include "web/forms/account_file_columns.h"

#include "db/schema.h"
#include "db/table.h"
#include "db/table_by_name.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/prompt_recordings.h"
#include "pbx/voicemail/greeting_files.h"
#include "runtime/log/log.h"
#include "web/forms/forms_internal.h"

namespace {

// What a column holds: a recording of the account, a "mohs" row, an
// "audiofiles" row or the account's own ring-back recording, or the name
// of a prompt of the installed language folder.
enum class file_kind { none, recording, hold_music, ringback, prompt_name };

struct file_column {
    const char* table_name;
    const char* column;
    file_kind kind;
};

const file_column file_columns[] = {
    {"extensions", "moh", file_kind::hold_music},
    {"attendants", "wavfile", file_kind::recording},
    {"attendants", "wf1", file_kind::recording},
    {"attendants", "wf2", file_kind::recording},
    {"attendants", "wf3", file_kind::recording},
    {"attendants", "wf4", file_kind::recording},
    {"attendants", "wf5", file_kind::recording},
    {"attendants", "def_file", file_kind::prompt_name},
    {"attendants", "moh", file_kind::hold_music},
    {"ivrnodes", "wavfile", file_kind::recording},
    {"hoots", "wavfile", file_kind::recording},
    {"acds", "wavfile0", file_kind::recording},
    {"acds", "wavfile1", file_kind::recording},
    {"acds", "wavfile2", file_kind::recording},
    {"acds", "wavfile3", file_kind::recording},
    {"acds", "wavfile4", file_kind::recording},
    {"acds", "wavfile5", file_kind::recording},
    {"acds", "wavfile6", file_kind::recording},
    {"acds", "wavfile7", file_kind::recording},
    {"acds", "wavfile8", file_kind::recording},
    {"acds", "wavfile9", file_kind::recording},
    {"acds", "moh", file_kind::hold_music},
    {"hunts", "moh", file_kind::hold_music},
    {"conferences", "moh", file_kind::hold_music},
    {"orbits", "moh", file_kind::hold_music},
    {"users", "rf", file_kind::ringback},
    {"users", "rb", file_kind::ringback},
};

file_kind kind_of(const str& table_name, const str& column)
{
    for (const file_column& entry : file_columns)
        if (table_name == entry.table_name && column == entry.column) return entry.kind;
    return file_kind::none;
}

// A row of a shared table (hold-music sources, audio files) that the
// account's domain may use: one of its own, or one of no domain.
template <class C>
bool shared_row_of_domain(typed_table<C>& rows, int account, const str& value) REQUIRES(ctrl_run_mutex)
{
    if (!value.is_number() || value.to_int() <= 0 || !rows.exists(value.to_int())) return false;
    const str owner = rows.get(value.to_int(), C::domain);
    return owner.empty() || owner.to_int() == account_domain(account);
}

// A prompt of the language folder by its plain name ("welcome_custom"):
// letters, digits, "_" and "-", so that the folder's prefix keeps it there.
bool plain_prompt_name(const str& value)
{
    if (value.length() > 64) return false;
    for (int i = 0; i < value.length(); i++) {
        const char c = value[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    }
    return true;
}

str stored_value(int account, const str& table_name, const str& column) REQUIRES(ctrl_run_mutex)
{
    if (table_name == "users") {
        const auto users_column = users.column_named(column);
        return users_column ? users.get(account, *users_column) : str();
    }
    table& rows = find_table(table_name);
    return rows.get(users.get(account, users_col::id).to_int(), column);
}

}  // namespace

bool file_column_value_allowed(int account, const str& table_name, const str& column, const str& value)
{
    const file_kind kind = kind_of(table_name, column);
    if (kind == file_kind::none || value.empty()) return true;
    if (table_name != "users" && users.get(account, users_col::type) != table_name) return false;
    // The value already there changes nothing, whoever wrote it.
    if (value == stored_value(account, table_name, column)) return true;
    bool allowed = false;
    switch (kind) {
    case file_kind::recording: {
        // A recorded prompt names its own row's file, by the one rule every
        // face of the prompts asks.
        const std::optional<prompt_slot> slot = account_prompt_slot(account, column);
        allowed = slot && prompt_value_refusal(*slot, value) == nullptr;
        break;
    }
    case file_kind::hold_music:
        allowed = value == "0" || shared_row_of_domain(mohs, account, value) ||
                  value == account_prompt_file(account, column);
        break;
    case file_kind::ringback:
        allowed = value == ringback_recording_file(account) || shared_row_of_domain(audiofiles, account, value);
        break;
    case file_kind::prompt_name:
        allowed = plain_prompt_name(value);
        break;
    case file_kind::none:
        break;
    }
    if (!allowed)
        log_form(log_category::WEBSERVER, 3, account_domain(account),
                 str::sprintf("Refused %s of account %d: not a file of its own",
                              str::make_arg(column), str::make_arg(account)));
    return allowed;
}
