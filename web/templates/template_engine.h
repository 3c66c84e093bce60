// The page template engine: copies a template text into the page pieces of a
// request and expands its tokens: includes ("{ssi ...}", handed to the
// include frame), dictionary texts ("{lng entry}" with placeholders filled
// from the session, "[[entry]]"), and loops ("{loop start ...}" body
// "{loop end}"). Text between failed page conditions (skip_depth not 0) is
// not copied. Runs on the control half with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// How many placeholders of one dictionary text are filled: each value is
// searched again, so a value that names itself would never end.
constexpr int max_placeholder_replacements = 64;

// Appends the expanded template text to request.page_parts. Leaves skip_depth
// as the includes left it; stops as soon as response_code is not 200. Entered
// again for every included file and loop row.
void render_page(http_request& request, const str& text, const str& page_name) REQUIRES(ctrl_run_mutex);

// Renders the body of a loop once per row of the session account's calls of
// one kind or of its directory (template_loops.h); nothing without a live
// session.
void render_loop(http_request& request, const str& parameters, const str& body, const str& page_name)
    REQUIRES(ctrl_run_mutex);
// What render_page hands each include to; starts at handle_ssi, tests point
// it at a scripted one.
extern int (*include_handler)(http_request& request, const str& include_text, const str& page_name);
// What render_page hands each loop to; starts at render_loop, tests point it
// at a recorder.
extern void (*loop_renderer)(http_request& request, const str& parameters, const str& body, const str& page_name);
