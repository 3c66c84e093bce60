// Where a hold-music source's file lives, read the same way by everything
// that plays, serves or removes it: a bare name lies in audio_moh/, a path
// is taken only when it stays inside one of the audio folders.
#pragma once
#include "core/string/str.h"

// The file's path, or empty when the stored text names no file we keep
// (empty, absolute, climbing out with "..", or outside the audio folders).
str hold_music_path(const str& file);
