// The rows of the hold-music and audio-file pages of one scope: a domain's
// own sources and files, or the shared ones of every domain (the system
// page). Each row plays its sound in the page through "audio.wav" and
// carries its edit and delete controls when the session may change it.
// The page supplies the table around the rows. Control half, under
// ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// Who the rows are for: the scope's domain (0 for the shared rows, whose
// "domain" column is empty), the page the controls post to, the session's
// token and whether its controls are shown.
struct audio_rows_view {
    int domain = 0;
    str page;
    str token;
    bool editable = false;
};

// One row per "mohs" row of the scope, ordered by name, id "moh_<row>":
// the name, the type's word of the dictionary block "dictionary_file"
// ("moh_type_<type>", the type itself when the block has none), a player
// of the file (for a file source that names one), and when editable a link
// "<page>?editmoh=<row>#moh" and a delete control posting "deletemoh" and
// "moh".
str hold_music_rows_html(const audio_rows_view& view, const str& dictionary_file, const str& language)
    REQUIRES(ctrl_run_mutex);

// One row per "audiofiles" row of the scope, ordered by description, id
// "audio_<row>": the description, "ringback" of the dictionary when the
// file is a ring-back tone, its player, and when editable an edit link
// (a page script fills the form from the row's data attributes) and a
// delete control posting "deleteaudio" and "audio".
str audio_file_rows_html(const audio_rows_view& view, const str& dictionary_file, const str& language)
    REQUIRES(ctrl_run_mutex);
