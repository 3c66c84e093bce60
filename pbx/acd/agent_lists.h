// Agents of the queues: whether an agent can be offered a queue call now,
// which agents of a queue can, whether none can be reached at all, which
// queues an agent is logged into, which waiting call a queue serves next,
// and the agent a caller's address-book entry remembers. An agent is logged
// into a queue exactly while a name of the queue's "agents" list resolves
// to it. Everything here reads tables, except the address-book writer; runs
// with ctrl_run_mutex held and answers for the current event only.
#pragma once
#include <list>
#include <set>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class acd;

// The names of a blank-separated list; runs of blanks give no empty name.
std::list<str> agent_names(const str& list);

// The names offered a call of the queue: "agents", with "escagents" after
// one blank when with_escalation is set; blanks, tabs, CR and LF trimmed.
str queue_agent_list(int settings_row, bool with_escalation) REQUIRES(ctrl_run_mutex);

// Wrap-up seconds of the queue's settings row: "recover_time", 5 when that
// is not a positive number.
int queue_wrap_up_seconds(int settings_row) REQUIRES(ctrl_run_mutex);

// Whether the agent (named so in the list) can be offered the call object
// now: not on do-not-disturb, reachable, not busy by the queue's call rules,
// past its wrap-up time, and not owed to a queue of higher priority that
// has callers waiting. The escalation flag is accepted and not used.
bool acd_agent_available(int call_object, int settings_row, const str& name, int agent, int wrap_up_seconds,
                         bool escalation) REQUIRES(ctrl_run_mutex);

// The extensions of the queue's list that acd_agent_available accepts.
void acd_available_agents(std::set<int>& agents, int call_object, int queue, int domain, bool with_escalation)
    REQUIRES(ctrl_run_mutex);

// True when no listed extension is free of do-not-disturb (also for an
// empty list).
bool acd_agents_logged_out(const acd& view, bool with_escalation) REQUIRES(ctrl_run_mutex);
// True when no listed extension has a current registration (also for an
// empty list); an agent that never registered counts as unregistered.
bool acd_agents_unregistered(const acd& view, bool with_escalation) REQUIRES(ctrl_run_mutex);

// The queue's "agents" list names the agent (resolved in the agent's domain).
bool agent_logged_in(int agent, int queue) REQUIRES(ctrl_run_mutex);
// The lowest queue of the agent's domain it is logged into; 0 when none.
int find_agent_acd(int agent) REQUIRES(ctrl_run_mutex);
// The names of the queues it is logged into, ascending id, one blank apart.
void agent_acd_names(str& names, int agent) REQUIRES(ctrl_run_mutex);

// The display texts of the callers in "init", "waiting" or "next".
std::set<str> acd_waiting_callers(int queue) REQUIRES(ctrl_run_mutex);

// The waiting call the queue offers to agents next, never skip; 0 while
// another of its calls is being offered ("next" or "ringing"), or when none
// waits. Oldest first, except that with the policy "same" a caller whose
// address-book entry names a free agent goes first.
int acd_next_call(int queue, int skip) REQUIRES(ctrl_run_mutex);

// Remembers in the caller's address-book entry the agent a queue call was
// connected to, as the account name the policy "same" resolves. Nothing
// for entry 0 or a missing entry.
void acd_remember_agent(int entry, int agent) REQUIRES(ctrl_run_mutex);
