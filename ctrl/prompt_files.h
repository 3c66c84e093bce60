// Prompt lists as the call logic writes them ("$a/...", "$t/...", "$m/...",
// "spaceN", plain names) turned into the folder names the engine plays, by
// the languages of the call that a command's key names. Runs with
// ctrl_run_mutex held, as its table and setting reads require.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The prompt language of a call object: its lang, else its domain's
// "lang_audio", else setting language_audio, else "en". Call object 0 skips the first
// two steps.
str call_prompt_language(int call_object) REQUIRES(ctrl_run_mutex);

// The list with every "$a" item under the call's prompt language, every "$t"
// item under its tone language and every "$m" item under "audio_moh", the
// items joined by single blanks. call_key is the leg's id (the engine's
// key); an empty key or one that names no leg falls back to the settings.
str resolve_audio_files(const str& call_key, const str& list) REQUIRES(ctrl_run_mutex);
