// The state of a queue's agent as CSTA clients are told it: "agentNull" for
// an agent the queue does not list, "dnd", "not registered",
// "agentWorkingAfterCall" within the queue's wrap-up time, "agentBusy" in
// any call, "agentReady"; empty for a listed name that is no account.
// Control half, under ctrl_run_mutex; read-only.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The queue's all_agents names the agent: each word a pattern matched
// against the name's user part.
bool acd_lists_agent(int acd_row, const str& agent) REQUIRES(ctrl_run_mutex);
// acd_row: the queue's row of "acds".
str acd_agent_state(int acd_row, const str& agent, int domain) REQUIRES(ctrl_run_mutex);
// The state of an agent the queue lists, with the queue's wrap-up seconds.
str agent_csta_state(const str& agent, int account, int wrap_up_seconds) REQUIRES(ctrl_run_mutex);
