// Which prompt languages are installed (one "audio_LANG" folder each in the
// working directory), which optional prompts exist in them, and the hold
// music source of a domain. The scan runs at start-up and after a software
// update; the rest answers from what it found. Runs in the control half.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// Settings languages_tones (languages with "ringback.wav") and languages_audio
// (with "bi_1.wav")
// replaced, unsaved and unannounced, when any was found; the optional
// prompts of each audio language added to the index.
void scan_audio_languages() REQUIRES(ctrl_run_mutex);
void scan_custom_prompts(const str& language);
// Adds "audio_LANG/NAME.wav" when that file is present (opens, not empty).
void add_installed_audio_file(const str& name, const str& language);
// The prompt is a list entry ("$a/mb_to_move2.wav") or a bare name
// ("aa_sales"); true when it was present in the language at a scan.
bool is_audio_file_installed(const str& prompt, const str& language);
// The domain's own source when its row serves it, else the first source for
// every domain, else "moh.wav".
str get_domain_moh(int domain) REQUIRES(ctrl_run_mutex);
str format_moh_source(const str& type, const str& file);
