// The columns whose value names a file the server made for its row (a
// message's sound, a spoken comment, a call's recording, an alias's
// recorded name, an uploaded audio file, a group account's recorded
// prompt), each with the folder those files
// lie in. (A hold-music row names a file or a stream by its type; its files
// are read through hold_music_path.) No face writes
// these columns (column_rules gives the server as their writer in every
// table, so the SOAP API, the REST and form faces, a restore and an import
// refuse or replace them), and every face that serves, plays, mails, copies
// or deletes such a file takes its path from row_file_path, which keeps
// whatever a row holds inside the column's folder.
#pragma once
#include <span>

#include "core/string/str.h"
#include "db/typed_table.h"

struct row_file_column {
    const char* table;
    const char* column;
    // The folder, with its closing "/", that the named files lie in; or,
    // without it, the beginning of the names of the folders they may lie in
    // ("audio_": hold music, uploads, the prompt languages).
    const char* folder;
    // Whether the files may lie in folders below it (a recording template
    // sorts recordings by domain and account), or only right in it.
    bool below;
    // The folder a bare file name (no "/") is read in; null where a bare
    // name names nothing.
    const char* bare_folder;
};

std::span<const row_file_column> row_file_columns();
// The entry of that column; null for a column that names no file.
const row_file_column* find_row_file_column(const str& table, const str& column);
// The path the value names when it lies inside the column's folder (a
// relative path that starts with the folder, without an empty, "." or ".."
// part, a backslash or a control byte; right in the folder unless the
// column allows folders below; a bare name put in its bare folder); empty
// for any other value.
str confined_row_file(const row_file_column& where, const str& value);
// The same for a column named by table and column; empty for a column that
// names no file.
str row_file_path(const str& table, const str& column, const str& value);

// The file a row's column names, confined as above: the one reading of such
// a column for every face that opens the file.
template <class C>
str row_file(const typed_table<C>& rows, int row, C column) REQUIRES(ctrl_run_mutex)
{
    return row_file_path(str(table_columns<C>::table_name), str(typed_table<C>::name_of(column)),
                         rows.get(row, column));
}
