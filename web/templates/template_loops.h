// The template loops: "{loop start KIND ...}" body "{loop end}" repeats the
// body once per row of a list of the logged-in account, its last calls of
// one kind ("missed", "dialed", "received") or its directory ("adrbook",
// optional limit). Each row's values go into session variables, which the
// body prints with the escaping keywords. render_loop itself is declared in
// template_engine.h. Control half, ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"

// A call-log loop shows at most this many calls, newest first, and reads no
// older record once it has them.
constexpr int max_call_log_rows = 25;
// An "adrbook" loop without a limit (or with 0) shows this many entries.
constexpr int default_directory_rows = 20;

// The text as keypad digits for the directory filter: letters by their key
// (either case), every other byte, digits included, as 0.
str directory_keys(const str& text);
