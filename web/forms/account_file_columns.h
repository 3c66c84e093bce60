// The columns of an account's rows that name a file to play (prompts, hold
// music, ring-back tones) and the values the account forms may store in
// them: only a name the server made for this very account, or a shared
// source of the account's own domain. Anything else (another account's
// recording, a path out of the account's folders, a system file) is refused
// with a log line and changes nothing. ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The words a refused value is told in.
inline constexpr const char* file_column_refusal =
    "names a file that is not this account's own; nothing was stored";

// Whether the value may be stored in the account's column; true as well
// for a column that names no file. A refusal is logged for the domain.
bool file_column_value_allowed(int account, const str& table_name, const str& column, const str& value)
    REQUIRES(ctrl_run_mutex);
