// The keyword "secrets_to_set": what a restore or an import of an archive
// left closed until its secrets are set, read anew from the rows at every
// view of the page, so that the list stays until nothing waits. It goes
// into the session's variables "secrets_waiting" ("true", or "none" when
// nothing waits) and "secrets_waiting_list" (one row a line, with what
// stays closed of it); a domain hidden from the reader is left out. Word 1
// "certificates" or "administrators" keeps the list to that kind.
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

int ssi_secrets_to_set(http_request& request, const str& include_text, const str& page_name) REQUIRES(ctrl_run_mutex);
// The keyword "account_secrets_to_set": what stays closed of the account in
// the session variable the include's first word names ("id" when none),
// when the session may read its row, into the variables "account_closed"
// (the words) and "account_closed_shown" ("true", or "none" when nothing
// waits), for the account's page.
int ssi_account_secrets_to_set(http_request& request, const str& include_text, const str& page_name)
    REQUIRES(ctrl_run_mutex);
