// What pages read of a web session: the language a new session settles on
// among the languages the installation offers, whether a session uses a
// given language, and one column of a row that belongs to the logged-in
// account. The page engine and the form handler ask here too whether a
// request may name files of the server (never). ctrl_run_mutex held where
// marked.
#pragma once

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class session;

// The entry of the blank-separated list equal to language, otherwise the
// list's first entry; an empty list leaves language as it is.
void choose_language(const str& list, str& language);
// The session of that id uses the language: its "lang" equals code, or it
// has none and code is "en". An unknown id answers for "en" only.
bool session_lang_is(const str& session_id, const str& code) REQUIRES(ctrl_run_mutex);
// One column of a row that belongs to the session, for templates, REST and
// select boxes. "label:column" reads the logged-in account's own type row;
// "table:column:variable" reads the row of that table whose id is the
// session variable named. Empty for a missing account or row, a table pages
// may not read, and an encrypted column.
str get_session_field(session& web_session, const str& field) REQUIRES(ctrl_run_mutex);
// Pages and forms may name no file of the server to read or write.
bool may_access_files(const http_request& request);
// The page engine's list of profiles: there are none to list.
void ssi_list_profiles(session& web_session);
