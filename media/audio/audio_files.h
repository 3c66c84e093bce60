// Audio file names from outside (the control half, the web) and the reading
// of such files: every name stays inside the working directory's folders and
// a symbolic link at the end of a path is never followed. Any thread.
#pragma once

#include "core/string/str.h"

// An audio file name accepted from the control half or the web:
// relative to the working directory, without a ".." part, a control byte or
// a backslash, so that no command reaches a file outside the folders meant
// for it.
bool audio_path_allowed(const str& path);
// Opens for reading without following a symbolic link at the end of the
// path; -1 when that fails or the name is not allowed.
int open_audio_file(const str& path);
// The whole file through open_audio_file; empty when it cannot be read.
str read_audio_file(const str& path);
