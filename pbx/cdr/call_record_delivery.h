// The record of a whole call, sent when its call object finishes: the "cdr"
// row with every leg, segment and recording of the same call id, as one
// JSON object posted to the "webcdr" (HTTP) and "webcdrs" (HTTPS)
// destinations of the installation's list (setting soap_cdr_adr) and of the
// domain's (column "cdr_adr"); a domain the super administrator hid has its
// records sent to its own list only. A receiver may answer with the recordings it
// wants, {"upload":[{"file":F,"url":U}]}; each is then posted to it as
// audio/wav. Only files of this call are sent, and only to the scheme and
// host of the destination that asked. Nothing waits and nothing is retried.
// The installation's "mongodb" entries go to the MongoDB writer.
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

void deliver_domain_cdr(int domain, int cdr_row) REQUIRES(ctrl_run_mutex);

// The JSON record of the "cdr" row.
str finished_call_json(int cdr_row) REQUIRES(ctrl_run_mutex);
