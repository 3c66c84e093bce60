// The start of a queue call: the queue's ordered rules (anonymous callers,
// black list, a full queue, logged-out or unregistered agents, night
// service) either send the call on or take it in, and a call taken in gets
// its dial plan, priority, client matter code, entry time, longest wait and
// the welcome prompt over lowered music. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class acd;

void acd_start(acd& view) REQUIRES(ctrl_run_mutex);
// Routing's start of a call delivered to a queue (owner and type written).
void acd_start_call(int call_object) REQUIRES(ctrl_run_mutex);

// The welcome prompt list: the recording, then the recording notice when it
// is wanted, each part apart by a pause.
str acd_welcome_prompts(const str& welcome, bool recording_notice);
