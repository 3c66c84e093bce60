// The dictionary texts of pages in the language of the request's session
// ("lang", "en" when there is none), with the texts' numbered placeholders
// filled from the session's variables, HTML-escaped: a variable may hold
// what a request sent (its path, its Host header), and a page must never
// carry it as markup. ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// The text of entry in the dictionary file in the session's language, with
// the dictionary's fallbacks (FILE#ENTRY, the global file, "en"); empty when
// none has it. An entry of several words names its text by the first word;
// "{0}", "{1}", ... of the text take the variables named by the following
// words, HTML-escaped.
str page_dictionary_text(http_request& request, const str& file, const str& entry) REQUIRES(ctrl_run_mutex);
// The same text for a place in HTML (an element's content or a quoted
// attribute value): a dictionary text is text, never markup, so it comes
// HTML-escaped, its variables too. Every page writer that puts a text of
// the dictionary into HTML takes it from here, or escapes it with
// html_escape where it looked the text up itself.
str page_dictionary_html(http_request& request, const str& file, const str& entry) REQUIRES(ctrl_run_mutex);

// The session's language code: its "lang", "en" when empty or unbound.
str session_language(http_request& request) REQUIRES(ctrl_run_mutex);
