// A row file as a configuration archive carries it: with the values of the
// table's secret columns (enciphered ones, PINs) left out, or kept and
// enciphered. Used by the backup, which copies row files as they lie, and
// by the restore of an archive that must bring no secret.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class table;

// The row file (either form) without the values of secret columns when
// secrets are not kept; when they are, with any such value still in the
// clear (a PIN, or a file from before the column was enciphered) enciphered
// under the column key, which the reading of the row opens. Without secrets
// the row names, in its mark of left-out secrets (added to the mark it
// had), each secret column that held a value; a table that keeps no such
// column reads past it. A file that needs no change, or a text that is no
// row file, comes back unchanged.
str archived_row_file(const table& rows, const str& row_file, bool keep_secrets) REQUIRES(ctrl_run_mutex);

// A secret the server drew and told nobody (a web password made because
// none was given) is named in the row's mark of left-out secrets as this
// prefix and the column's name: an archive that leaves such a value out
// leaves out nothing anybody held, so the row restored from it waits for
// nothing. Setting the column again takes the word off, as it takes off the
// column's own name.
inline constexpr const char* untold_secret_prefix = "untold:";
