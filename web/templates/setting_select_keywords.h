// The include keywords that write a whole select box for one setting of a
// settings page, current value marked: the languages a setting offers
// ("list_languages"), the domain's hold-music sources ("list_moh") and
// ring-back tones ("list_ringback"), the greeting an extension plays
// ("list_greetings") and the domain's service flags ("list_flags"). Each
// writes the opening tag, each option and the closing tag as pieces of their
// own. Texts from the tables are HTML-escaped. The include frame's keyword
// index calls them after its own checks (live session, output shown).
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// "list_languages" VAR SETTING LABEL.
int ssi_list_languages(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
// "list_moh" VAR ID LABEL: VAR names a setting or a session field holding
// a source's row id; the box is called ID (VAR when ID is empty).
int ssi_list_moh(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// "list_ringback" VAR ID LABEL: as "list_moh" over the audio files marked
// as ring-back tones; id ID, name VAR.
int ssi_list_ringback(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
// "list_greetings" ID FILE: the personal greetings of the session's
// account ("id"), then the name (0) and anonymous (9) greetings.
int ssi_list_greetings(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
// "list_flags" VAR LABEL1 LABEL2 ONCHANGE: the service flags of the session
// account's domain for its extension field VAR.
int ssi_list_flags(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
