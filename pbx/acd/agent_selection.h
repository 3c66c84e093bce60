// Which free agents ring in a queue call's next stage (the queue's
// algorithm and its per-stage limit), the queue's record of which agent
// took a call last, and the one way a queue call changes its state, which
// keeps the call's phase and hold music in step. Runs with ctrl_run_mutex
// held.
#pragma once
#include <set>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class acd;

// Agents per stage: the integer before the first "/" of "speed_limit"; 1
// when that is below 1 or no number.
int acd_agents_per_stage(const str& speed_limit);

// At most acd_agents_per_stage agents, all of them from the available set:
// "idle" the least recently connected first (never connected ones before
// all others, the highest id first), "list" in the order of "all_agents"
// then "escagents", anything else in random order.
void acd_select_agents(std::set<int>& selected, const acd& view, int settings_row, const std::set<int>& available)
    REQUIRES(ctrl_run_mutex);

// The agent becomes the last word of the queue's "usage" (every earlier
// occurrence of it removed); the row is written at once.
void acd_note_usage(const acd& view, int settings_row, int agent) REQUIRES(ctrl_run_mutex);

// Writes the new state at once (later look-ups by state in the same event
// see it), announces it, stops the hold music for a talking state and moves
// the call's phase: "connected" and "obc" talking, "ringing" ringing, any
// other waiting. The same state again does nothing.
void acd_set_state(acd& view, const str& state) REQUIRES(ctrl_run_mutex);
