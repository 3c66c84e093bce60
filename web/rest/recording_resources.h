// The call recordings a page may list: /rest/system/recs,
// /rest/domain/<d>/recs, /rest/user/<account>/recs and /rest/acd/<queue>/recs,
// each first as the ids of every visible recording (newest first), then
// with comma-separated ids as the details of those the page shows. Only
// recordings that still have their call record are listed. Control half,
// ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

// Whether the "recs" row is visible in the scope: to the extension when it
// took part or its "playrec" names the recording's group; to another
// account (a queue) when it is the group; to a domain when it is the
// domain's; to the system always.
bool recording_visible(int recording, int domain, int extension, int other_account) REQUIRES(ctrl_run_mutex);

// call.domain and call.account the scope, call.list the ids asked for.
void rest_recs(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
