// A queue call reaches its agents in stages: each stage asks which agents
// can take the call now, lets the queue's algorithm choose among them,
// rings their phones and cell phones, switches the caller to ringback when
// the first phones ring and arms the next stage. Agents rung earlier keep
// ringing, so each stage adds new ones. Runs with ctrl_run_mutex held, from
// event handling and the control timer thread.
#pragma once
#include <set>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class acd;

// Seconds between stages: "delay", 5 when it is not above 0.
int acd_stage_seconds(const str& delay);

// One stage for the call.
void acd_next_stage(acd& view) REQUIRES(ctrl_run_mutex);
// Rings the agents' registered phones and, where their settings allow, cell
// phones; the result counts the agents whose registered phones were called.
int acd_ring_agents(acd& view, const std::set<int>& agents) REQUIRES(ctrl_run_mutex);
// The ring time-out ("user" after "timeout" seconds) and, with ringback on,
// the end of the announcement timers.
void acd_ringing_timers(acd& view) REQUIRES(ctrl_run_mutex);
// The accounts' names in ascending id, joined by ", ".
str agent_name_list(const std::set<int>& agents) REQUIRES(ctrl_run_mutex);
