// The include keywords that read the web session back into a page: its
// variables escaped for the place they stand ("var", "varh", "varv", "varx",
// "varj", "edit"), the latest request's parameters ("arg", always
// HTML-escaped: they come straight from the browser), numbered settings
// ("rvar", for the system's administrators and never a secret one; "rlock"
// and "rwhy" show one only the super administrator changes as such), the
// names of an account ("pname"), the installation's copy of a web file
// ("templc"), "lang" (accepted, writes nothing), and the markers that pick
// the current choice of a form ("check", "checkn", "sel", "ssel", "dbsel",
// "rsel"), which return 1 when their test fails so that the engine drops the
// attribute that holds them. Entries of the keyword index in ssi_frame.cpp;
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/settings/secret_settings.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

int ssi_var(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_varh(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_varv(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_varx(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_varj(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_edit(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_arg(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// Falls through for a session that is no system administrator's and for a
// secret setting, so the include ends as an unknown keyword.
int ssi_rvar(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// Inside a field's tag: "disabled", and the note that tells why, for a
// setting a system administrator sees but only the super administrator
// changes (setting_owners.h); dropped for everyone else. A field left out
// of the post is no refusal, so the form's other fields save as before.
int ssi_rlock(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// After such a field: the words why, in the page's language; nothing for
// everyone else.
int ssi_rwhy(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_pname(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_templc(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_lang(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_check(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_checkn(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_sel(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_ssel(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_dbsel(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// Compares a secret setting with nothing: the marker would tell its value
// one guess at a time.
int ssi_rsel(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
