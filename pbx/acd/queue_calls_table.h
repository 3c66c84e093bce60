// The calls a queue holds now as rows of the administration pages' table:
// caller, called party with the agent, state and waited time. The page
// template and the AJAX answer of the queue page embed it. Control half,
// under ctrl_run_mutex; read-only.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// One "<tr>...</tr>\r\n" per call in creation order; empty when the queue
// holds none. The labels name the states connected, ringing and waiting
// (every other state); they may come from a request and are escaped.
str acd_calls_table(int domain, int acd, const str& connected, const str& ringing, const str& waiting)
    REQUIRES(ctrl_run_mutex);
