// Agent login and logout: the only code that changes a queue's "agents"
// list. It keeps the rules of the queue (who may log in and out at all, one
// queue at a time, the smallest staff), the agent's "acdani", and the
// availability history of table "login" with its pruning; and it logs out
// the agents who let a queue call ring out. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class acd;

// History rows older than this are pruned down to the newest one of each
// kind per agent and queue.
inline constexpr int login_history_keep_seconds = 90000;

// True when the agent is logged in afterwards by this call (also when it
// already was).
bool acd_agent_login(int agent, int queue) REQUIRES(ctrl_run_mutex);
// True when the agent was logged out.
bool acd_agent_logout(int agent, int queue) REQUIRES(ctrl_run_mutex);
// Every queue of the agent's domain in ascending id; true when one succeeded.
bool acd_agent_login_all(int agent) REQUIRES(ctrl_run_mutex);
bool acd_agent_logout_all(int agent) REQUIRES(ctrl_run_mutex);

// One "login" history row (kind "login" or "dnd"; available or not), then
// the pruning of the agent's older rows for that queue.
void acd_agent_event(int agent, int queue, const str& event, bool available) REQUIRES(ctrl_run_mutex);
// acd_agent_event for every queue of the agent's domain.
void acd_agent_event_all(int agent, const str& event, bool available) REQUIRES(ctrl_run_mutex);

// Logs out, of every queue, the agents still rung by the view's call,
// unless the queue's "logout" is "false".
void acd_logout_unanswered(const acd& view) REQUIRES(ctrl_run_mutex);
