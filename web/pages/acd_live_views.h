// The two live views of a call queue that its admin page polls: the day's
// figures with the agents, and the calls waiting now. However many pages
// poll a queue, its figures are computed at most once a minute and its call
// list at most once every five seconds: the last answer per queue is kept
// and served while it is fresh. ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"

class session;

// The monotonic clock the caches read; tests move it by hand.
extern rtimestamp (*acd_view_clock)();

// The queue's counters and agent rows, XML-escaped in a ResultSet. The
// report's figures are left in the session's variables. A queue that is not
// an ACD of the session's domain gets an empty ResultSet.
str ajax_acd_agents(int acd, session& web_session) REQUIRES(ctrl_run_mutex);
// The rows of the calls in the queue now, the states labelled with the
// connected, ringing and waiting texts of the first request in the window.
str ajax_acd_calls(int acd, session& web_session, const str& connected, const str& ringing, const str& waiting)
    REQUIRES(ctrl_run_mutex);

// Entries of the two caches, one per queue ever asked for.
int ajax_agents_cache_size() REQUIRES(ctrl_run_mutex);
int ajax_calls_cache_size() REQUIRES(ctrl_run_mutex);
