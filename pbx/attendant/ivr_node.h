// The IVR node call type: the view of a call object at a node for one event
// (its state "is", collected input "i1" and prompts still to play "if"), the
// start of a call at the node with its initial matches, the caller's keys
// and the node's own marks against the node's patterns, the input timer
// "ivrto", and the delivery of a result. The view writes back only the
// columns it changed, and nothing once the call has gone elsewhere. Runs
// with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "db/schema.h"
#include "db/call_object_row.h"
#include "runtime/sync/half_mutexes.h"

class ivrnode {
public:
    // leg 0: the call's primary leg.
    ivrnode(int call_object, int leg) REQUIRES(ctrl_run_mutex);
    ~ivrnode() REQUIRES(ctrl_run_mutex);
    ivrnode(const ivrnode&) = delete;
    ivrnode& operator=(const ivrnode&) = delete;

    int get_user() const { return account; }

    str callid;
    int call_object;  // 0 once the call belongs to another destination
    int leg;
    int account = 0;
    int domain = 0;
    int node = 0;  // the "ivrnodes" row
    str state;
    str input;
    str prompts;

private:
    call_object_record row;
};

// Every key that matches nothing arms one more input timer; the caller's
// keys must not fill the timer queue.
constexpr int ivrnode_max_pending_timers = 16;

// A node column of the view's node ("match", "timeout", ...).
str ivrnode_setting(const ivrnode& view, ivrnodes_col column) REQUIRES(ctrl_run_mutex);
str ivrnode_wavfile(const ivrnode& view) REQUIRES(ctrl_run_mutex);

void ivrnode_start(ivrnode& view) REQUIRES(ctrl_run_mutex);
void ivrnode_dtmf(ivrnode& view, const str& key) REQUIRES(ctrl_run_mutex);
void ivrnode_eof(ivrnode& view) REQUIRES(ctrl_run_mutex);
void ivrnode_timeout(ivrnode& view, const str& name, const str& data) REQUIRES(ctrl_run_mutex);
// True when a file was taken off the list (an empty list still answers).
bool ivrnode_play_next(ivrnode& view) REQUIRES(ctrl_run_mutex);
void ivrnode_arm_timer(ivrnode& view) REQUIRES(ctrl_run_mutex);
bool ivrnode_initial_match(ivrnode& view, const str& text, const str& patterns) REQUIRES(ctrl_run_mutex);
void ivrnode_hangup(ivrnode& view) REQUIRES(ctrl_run_mutex);
// A result: routed when there is no application list, hung up when it is
// empty too, handed to the node's outside application otherwise.
void ivrnode_handle_input(ivrnode& view, const str& input, bool use_application) REQUIRES(ctrl_run_mutex);


// The routing's start: builds the view over the call object (primary leg)
// for the one event and writes it back.
void ivrnode_start_call(int call_object, const str& text) REQUIRES(ctrl_run_mutex);

// Fills the "ivrnode" call type with its entries (the call objects' events
// of its calls), at start-up.
void register_ivrnode_call_type();
