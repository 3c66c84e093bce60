// The administration client's pages over stored history, newest first: the
// call-record summaries ("load-cdr-summary", "count-cdr-summary") and the
// call recordings ("load-recordings", "count-recordings"). A load answers
// one page of items as a JSON array, a count the number the pager is sized
// by. Both read tables only. ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class json;

// Members "domain", "user" and "missed" (booleans), "start" and "length"
// (integers). Administrators may ask over every domain; anyone else only
// over the domain its session works in, and a user only for its own calls.
void json_cdr_summary(http_request& connection, bool count, const json& request, int& status, str& reason,
                      str& reply) REQUIRES(ctrl_run_mutex);
// Members "extension", "group", "start" and "length" (integers), always in
// the session's domain. Administrators of that domain see all; a user its
// own extension's recordings and those of the groups its "playrec" names.
void json_recordings(http_request& connection, bool count, const json& request, int& status, str& reason,
                     str& reply) REQUIRES(ctrl_run_mutex);
