// The file-naming columns and the confinement of what they hold.
#include "db/row_files.h"

namespace {

constexpr row_file_column file_columns[] = {
    {"messages", "filename", "recordings/", false, nullptr},
    {"messages", "comment", "recordings/", false, nullptr},
    {"recs", "f", "recordings/", true, nullptr},
    {"user_alias", "wav", "recordings/", false, nullptr},
    {"audiofiles", "name", "audio_", true, nullptr},
    // The group accounts' recorded prompts; below recordings/ for an
    // account's own prompt folder ("recordings/prompts/<account>/").
    {"attendants", "wavfile", "recordings/", true, nullptr},
    {"attendants", "wf1", "recordings/", true, nullptr},
    {"attendants", "wf2", "recordings/", true, nullptr},
    {"attendants", "wf3", "recordings/", true, nullptr},
    {"attendants", "wf4", "recordings/", true, nullptr},
    {"attendants", "wf5", "recordings/", true, nullptr},
    {"ivrnodes", "wavfile", "recordings/", true, nullptr},
    {"acds", "wavfile0", "recordings/", true, nullptr},
    {"acds", "wavfile1", "recordings/", true, nullptr},
    {"acds", "wavfile2", "recordings/", true, nullptr},
    {"acds", "wavfile3", "recordings/", true, nullptr},
    {"acds", "wavfile4", "recordings/", true, nullptr},
    {"acds", "wavfile5", "recordings/", true, nullptr},
    {"acds", "wavfile6", "recordings/", true, nullptr},
    {"acds", "wavfile7", "recordings/", true, nullptr},
    {"acds", "wavfile8", "recordings/", true, nullptr},
    {"acds", "wavfile9", "recordings/", true, nullptr},
    {"hoots", "wavfile", "recordings/", true, nullptr},
};

bool usable_part(const str& path, int from, int to)
{
    if (to == from) return false;
    if (to - from == 1 && path[from] == '.') return false;
    if (to - from == 2 && path[from] == '.' && path[from + 1] == '.') return false;
    return true;
}

}  // namespace

std::span<const row_file_column> row_file_columns()
{
    return file_columns;
}

const row_file_column* find_row_file_column(const str& table, const str& column)
{
    for (const row_file_column& entry : file_columns)
        if (table == entry.table && column == entry.column) return &entry;
    return nullptr;
}

str confined_row_file(const row_file_column& where, const str& stored)
{
    const str value =
        where.bare_folder != nullptr && !stored.empty() && !stored.contains('/') ? str(where.bare_folder) + stored : stored;
    const str folder(where.folder);
    if (value.length() <= folder.length() || value.leftstr(folder.length()) != folder) return str();
    for (int i = 0; i < value.length(); i++) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (c < 0x20 || c == 0x7f || c == '\\') return str();
    }
    // A family of folders: the folder's name goes on to its "/".
    int from = folder.length();
    if (folder[folder.length() - 1] != '/') {
        const int slash = value.midstr(from).find("/");
        if (slash <= 0) return str();
        if (!usable_part(value, 0, from + slash)) return str();
        from += slash + 1;
    }
    for (int i = from; i <= value.length(); i++) {
        if (i < value.length() && value[i] != '/') continue;
        if (!usable_part(value, from, i)) return str();
        if (i < value.length() && !where.below) return str();
        from = i + 1;
    }
    return value;
}

str row_file_path(const str& table, const str& column, const str& value)
{
    const row_file_column* where = find_row_file_column(table, column);
    return where == nullptr ? str() : confined_row_file(*where, value);
}
