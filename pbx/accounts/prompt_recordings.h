// The recorded prompts of the group accounts: an attendant's welcome
// ("wavfile", "wf1" to "wf5"), an IVR node's announcement ("wavfile"), a
// queue's welcome and announcements ("wavfile0" to "wavfile9") and a paging
// group's page ("wavfile"). The column of the account's type row names the
// file, and the row owns it: an upload or a recording by phone gets a name
// of the server's with a random part, every face that plays, replaces,
// deletes, exports or restores it reads the column and opens the file
// through row_file_path (which keeps it inside recordings/), and a file
// goes with its row only where no other row names it. A column that holds
// a name the server gave before (the account's number in it, as
// "recordings/att12.wav") is read as it stands. ctrl_run_mutex held.
#pragma once
#include <optional>
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class table;

// One prompt of one account: its type row and the column for the field.
struct prompt_slot {
    int account = 0;
    str table_name;  // "attendants", "ivrnodes", "acds" or "hoots"
    int row = 0;     // the type row
    str column;      // the field, which is the column's name
};

// The prompt columns of the table, in their order; none for a table
// without recorded prompts.
std::vector<str> prompt_columns(const str& table_name);
// Whether the column of the table holds a recorded prompt.
bool is_prompt_column(const str& table_name, const str& column);
// The slot of the field for the account: none when the account is of no
// type with recorded prompts, has no type row, or the field names no
// prompt column of its type.
std::optional<prompt_slot> account_prompt_slot(int account, const str& field) REQUIRES(ctrl_run_mutex);
// The slot of a type row's prompt column, the account found by its row:
// none when the column holds no recorded prompt or no account has the row.
std::optional<prompt_slot> row_prompt_slot(const str& table_name, int row, const str& column) REQUIRES(ctrl_run_mutex);
// The text the slot's column holds.
str prompt_slot_value(const prompt_slot& slot) REQUIRES(ctrl_run_mutex);
// The file the slot's column names, kept inside recordings/; empty when it
// names none.
str prompt_slot_file(const prompt_slot& slot) REQUIRES(ctrl_run_mutex);
// That file when it is there and not empty, else the empty text.
str prompt_slot_existing(const prompt_slot& slot) REQUIRES(ctrl_run_mutex);

// A name for a new recording of the table's prompts, of no file there yet:
// "recordings/<kind>-<13 random characters>.wav", the kind "att", "ivr",
// "acd" or "pag".
str new_prompt_file_name(const str& table_name);
// Whether a prompt column of any row other than the slot's own column names
// the path.
bool prompt_file_named_elsewhere(const prompt_slot& slot, const str& path) REQUIRES(ctrl_run_mutex);
// Why the slot may not be given the value, or null when it may: the value
// is empty, the column holds it already, another prompt column of the same
// row names it, or it is the name the server gave this very column's
// recording before (with the account's number, or in its prompt folder).
// Any other value (another row's recording, a file elsewhere) is refused.
const char* prompt_value_refusal(const prompt_slot& slot, const str& value) REQUIRES(ctrl_run_mutex);

// Whether the file at the path is the slot's row's own: a name the server
// gave this account's recordings before, or any other file of recordings/
// that no other row's prompt names and whose name is no other row's (an
// account's name, greeting or older prompt).
bool prompt_file_owned(const prompt_slot& slot, const str& path) REQUIRES(ctrl_run_mutex);
// Whether the path is a name the server gives a file of another row than
// the account's (another account's recording, greeting or name): no
// prompt of the account may name it, whatever it holds.
bool prompt_name_of_another(int account, const str& path);
// Removes the file at the path where it is a recording made for the slot's
// row (a prompt name of the server's, or one with the account's own
// number) and no other row names it; false only when a removal failed.
bool remove_unshared_prompt_file(const prompt_slot& slot, const str& path) REQUIRES(ctrl_run_mutex);
// Stores the bytes as the slot's recording under a new name of the
// server's, names it in the column (written at once) and removes the file
// named before where nothing else names it. The engine's cached copies of
// both are dropped. False when the file could not be written or the row
// not stored; the column then names what it named before.
bool store_prompt_recording(const prompt_slot& slot, const str& bytes, str& path) REQUIRES(ctrl_run_mutex);
// Removes the file the slot's column names where nothing else names it,
// then empties the column (written at once); false when the file stays
// (the column then still names it) or the row could not be stored.
bool clear_prompt_recording(const prompt_slot& slot) REQUIRES(ctrl_run_mutex);
// The files of every prompt column of the account's type row, removed where
// no other row names them (the account is being deleted).
void remove_account_prompt_files(int account) REQUIRES(ctrl_run_mutex);
