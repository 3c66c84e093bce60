// What the template and dictionary editors of the administration pages show:
// the text of one web file or of one language of the dictionary for the
// editor's AJAX request, and the list of web files that carry an edited
// copy. The web files come from the store through web_file_hooks.
// Control half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The answer to "load_template": "<?xml version=\"1.0\"?>\r\n<resultSet>",
// "<content>" + the file's text XML-escaped + "</content>" when there is a
// text, "</resultSet>\r\n". The file is the one the account sees, or with
// use_default the one the domain sees without account copies (the domain's
// or account's stored copy removed first when remove is set too); domain 0
// is the system's file. Domain files answer super, system and domain
// administrator sessions, system files only super and system
// administrators; the caller has checked that the session administers the
// domain and that the account is of it. Another session type or a page name
// that could leave the web folders gets the empty text.
str ajax_load_template(int domain, int account, const str& page, bool use_default, int session_type, bool remove)
    REQUIRES(ctrl_run_mutex);

// The answer to "load_translation": the same envelope, its content one line
// "entry: text\r\n" per entry of the dictionary file named page, in the
// language column named language, from "translation.txt" as it is now or
// with use_default as delivered. Only super and system administrators get
// an answer; a language the dictionary has no column for gets the empty
// text and a log line.
str ajax_load_translation(const str& page, bool use_default, const str& language, int session_type)
    REQUIRES(ctrl_run_mutex);

// The rows of the edited web files ("custom_templates_list"), each with the
// file's name, its time stamp and the editor's "modify" and "revert" icons.
// Without flags the system's copies; with by_domain the domain's own
// copies; with by_account the account's copies in the domain. When there is
// none, one row with the dictionary's "no_change" text in the language.
str web_page_rows_html(bool by_domain, bool by_account, int domain, int account, const str& language)
    REQUIRES(ctrl_run_mutex);
