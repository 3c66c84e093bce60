// The one reading of a "mohs" row's file.
#include "pbx/accounts/hold_music_file.h"

#include "pbx/accounts/accounts_internal.h"

str hold_music_path(const str& file)
{
    if (file.empty()) return str();
    const str path = file.contains('/') ? file : str("audio_moh/") + file;
    // The audio folders are the working directory's "audio_..." ones (hold
    // music, uploads, the prompt languages); the path names a file in one.
    const str folder = path.field(0, '/');
    if (!confined_path(path) || folder.leftstr(6) != "audio_" || folder == path) return str();
    return path;
}
