// CSTA agent and presence state: GetAgentState (an extension's log-on and
// state in the queues of its domain) and GetPresenceState (its do not
// disturb, call and registration state as four flags). Control half,
// ctrl_run_mutex held; read-only.
#pragma once
#include "runtime/sync/half_mutexes.h"

struct csta_request;

void csta_get_agent_state(csta_request& request) REQUIRES(ctrl_run_mutex);
void csta_get_presence_state(csta_request& request) REQUIRES(ctrl_run_mutex);
