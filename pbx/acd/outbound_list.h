// Outbound calling lists: an agent works through a queue's list of numbers
// ("outbounds", in ascending row id) from the phone. The agent's own call
// becomes a queue call of the queue in the outbound states; each number is a
// further leg of it. An answered number is marked "Ok" and skipped from then
// on, a failed one "Error" and called again. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class acd;

// The queue's first row; 0 when it has no list.
int acd_outbound_first_row(int queue) REQUIRES(ctrl_run_mutex);
// The first row from this one on (the same queue's, ascending) not yet
// answered; 0 when none is left.
int acd_outbound_pending_row(int row) REQUIRES(ctrl_run_mutex);
// The attempt's result in the row: "Ok" when answered, else "Error", with
// the time.
void acd_outbound_mark(int row, bool answered) REQUIRES(ctrl_run_mutex);

// Dials the next number of the queue's list for the agent; first starts
// again from the top. A run that cannot go on plays its closing prompt to
// the agent, whose leg is then hung up.
void acd_outbound_call(acd& view, int queue, int agent, bool first) REQUIRES(ctrl_run_mutex);
