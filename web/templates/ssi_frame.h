// The server-side-include frame: takes an include of a template apart, runs
// the page conditions that hide text, decides whether the include may run,
// and hands it to the handler of its keyword through the keyword index. The
// keywords of this unit: the conditions, "li", "file", "product", "oem",
// "help", "loadfile", "permission" (the page guard), "variable"/"htmvar"
// written back unchanged, and the conference booking pages' "list_confrooms"
// and "list_conferences".
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// "file" includes nest at most this deep: a template that includes itself,
// directly or through others, stops there with a log line.
constexpr int max_file_include_depth = 16;
// And at most this many files are included below one include of a page, so
// that a file including itself several times cannot multiply its renders up
// to the depth bound.
constexpr int max_nested_file_includes = 256;

// What a keyword's handler returns when its own access test failed: the
// include goes on as an unknown keyword.
constexpr int ssi_fell_through = -1;

// Handles one include text (what stood between "{ssi " and "}", trimmed).
// 1 asks the engine to drop the HTML attribute that holds the include; 0
// otherwise.
int handle_ssi(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);

// The words of an include: runs of blanks separate them, a word also ends at
// CR or LF; a word that is not there is empty.
str include_word(const str& include_text, int n);
// The text from the start of word n to the end of the include.
str include_rest(const str& include_text, int n);
