// Helpers shared by the files of the accounts unit only.
#pragma once

#include "core/string/str.h"

// One line to the system log and, when the domain's level allows it, to the
// domain's log.
void account_log(int category, int level, int domain, const str& text);
// A write to a column name from outside that the table does not have: the
// value would otherwise be lost without a trace.
void log_unknown_column(const char* table, const str& column);
// A file name read from a row or built from one, kept inside the folder
// meant for it: no absolute path, no ".." step, nothing empty.
bool confined_path(const str& path);
// Removes the file when its path is confined; a missing file is no error.
void remove_confined_file(const str& path, bool quiet);
