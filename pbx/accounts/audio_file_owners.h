// Which row a hold-music or audio file belongs to. A file an upload makes
// gets a name of the server's, with a random part, for the row that made
// it; another row may name it only where the installation shares it (a
// source of no domain names it), and then only plays it. Removing a row
// removes its file only where no other row names it. The forms and REST
// ask here.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// A name for a new file in the folder ("audio_moh", "audio_upload"): the
// kind, a random part and ".wav", of no file there yet.
str new_audio_file_name(const char* folder, const char* kind);

// Whether a "mohs" row other than row names the file at the path (as
// hold_music_path reads a row's text).
bool hold_music_file_named_elsewhere(int row, const str& path) REQUIRES(ctrl_run_mutex);
// Whether an "audiofiles" row other than row names the file.
bool audio_file_named_elsewhere(int row, const str& path) REQUIRES(ctrl_run_mutex);

// Why source row (0 for a new one), of the domain (0 for the
// installation's), may not be given the file text, or null when it may: it
// names the file already, another source of the same domain names it (the
// domain's own), a source of no domain names it (the installation's shared
// file, which the row then only plays), or the writer is the super
// administrator, whose installation the folder is. A file no source names
// is nobody's yet, and a name a later upload could take: refused too, as
// is a text that names no file of the audio folders.
const char* hold_music_file_refusal(int row, int domain, const str& file, bool super_admin) REQUIRES(ctrl_run_mutex);

// Removes the file at the path unless a row of the table other than the
// one given names it: false only when a removal failed.
bool remove_unshared_hold_music_file(int row, const str& path) REQUIRES(ctrl_run_mutex);
bool remove_unshared_audio_file(int row, const str& path) REQUIRES(ctrl_run_mutex);
