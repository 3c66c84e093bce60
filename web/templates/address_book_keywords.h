// The include keywords of the address book pages: the domain's book as its
// administrator edits it ("adrbook_list") and as a user sees it
// ("dadrbook_list"), the user's personal book ("padrbook_list"), the
// contacts synchronised from the user's phone ("syncedcontacts_list"),
// either book as JSON ("json_adrbook") and one entry loaded into the
// session for its edit form ("load_adrbook"). The session variables
// "search" and "maxlen" filter and bound the lists; the books are always
// those of the request's domain and account. Entries of the keyword index
// in ssi_frame.cpp; each returns 0. ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

int ssi_adrbook_list(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_padrbook_list(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_dadrbook_list(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_syncedcontacts_list(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
int ssi_json_adrbook(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
int ssi_load_adrbook(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
