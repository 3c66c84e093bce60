// The NOTIFY bodies of the "as-feature-event" package: an extension's
// do-not-disturb and call-forward states as CSTA documents (ECMA-323
// DoNotDisturbEvent and ForwardingEvent), one alone or several as a
// multipart/mixed body. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The documents of the flagged features to one row, or (row 0) to every
// watcher; nothing for an account that is no extension or with no flag set.
void send_feature_event(int account, bool dnd, bool forward_always, bool forward_busy, bool forward_no_answer,
                        int row) REQUIRES(ctrl_run_mutex);
// The rings before forwarding on no answer: (seconds + 2) / 5, the seconds
// from the extension's cfn_timeout, else the domain's.
int forward_ring_count(int account) REQUIRES(ctrl_run_mutex);
