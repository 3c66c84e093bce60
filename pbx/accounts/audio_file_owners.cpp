// The owners of hold-music and audio files.
#include "pbx/accounts/audio_file_owners.h"

#include "core/string/file_helpers.h"
#include "core/text/random.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/hold_music_file.h"

str new_audio_file_name(const char* folder, const char* kind)
{
    // 64 random bits: a name nobody can guess before the upload that makes
    // it, so none can be claimed ahead of it.
    for (;;) {
        const str name = str::sprintf("%s/%s-%s.wav", str::make_arg(str(folder)), str::make_arg(str(kind)),
                                      str::make_arg(random_string(13)));
        if (!file_exists(name)) return name;
    }
}

bool hold_music_file_named_elsewhere(int row, const str& path)
{
    if (path.empty()) return false;
    for (int other : mohs.select())
        if (other != row && hold_music_path(mohs.get(other, mohs_col::file)) == path) return true;
    return false;
}

bool audio_file_named_elsewhere(int row, const str& path)
{
    if (path.empty()) return false;
    for (int other : audiofiles.select())
        if (other != row && audiofiles.get(other, audiofiles_col::name) == path) return true;
    return false;
}

const char* hold_music_file_refusal(int row, int domain, const str& file, bool super_admin)
{
    const str path = hold_music_path(file);
    if (path.empty()) return "names no file of the audio folders; nothing was stored";
    if (row > 0 && mohs.exists(row) && hold_music_path(mohs.get(row, mohs_col::file)) == path) return nullptr;
    if (super_admin) return nullptr;
    for (int other : mohs.select()) {
        if (other == row || hold_music_path(mohs.get(other, mohs_col::file)) != path) continue;
        const int owner = mohs.get(other, mohs_col::domain).to_int();
        if (owner == 0 || owner == domain) return nullptr;
    }
    return "names a file that is neither this source's nor the installation's shared one; nothing was stored";
}

namespace {

bool remove_if_there(const str& path)
{
    return !file_exists(path) || remove_file(path);
}

}  // namespace

bool remove_unshared_hold_music_file(int row, const str& path)
{
    if (path.empty() || hold_music_file_named_elsewhere(row, path)) return true;
    return remove_if_there(path);
}

bool remove_unshared_audio_file(int row, const str& path)
{
    if (path.empty() || audio_file_named_elsewhere(row, path)) return true;
    return remove_if_there(path);
}
