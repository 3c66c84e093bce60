// An agent's periods of unavailability to one queue within an observed
// interval (normally a day), read from the queue's "login" history rows:
// logged out or on do-not-disturb. The statistics document and the day
// report show them. Control half, under ctrl_run_mutex; read-only.
#pragma once
#include <map>
#include <utility>
#include <vector>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"

struct login_duration {
    atimestamp begin;  // the observed interval, set by the caller
    atimestamp end;
    atimestamp now;    // decides whether a period open at the end is running
    // Closed periods inside [begin, end], from < to, in time order.
    std::vector<std::pair<atimestamp, atimestamp>> segments;
    // Start of the period still running at now; empty when none.
    atimestamp since;
};

// True when every flag of the map is true (an empty map too).
bool login_states_all_true(const std::map<str, bool>& states);
// Fills segments and since for the agent and queue; queue 0 matches no row.
void agent_login_segments(int agent, int queue, login_duration& duration) REQUIRES(ctrl_run_mutex);
// {"begin":..,"end":..,"now":..,"segments":[[from,to],...]} with
// ,"since":.. when a period is running; times as JSON numbers
// (seconds.milliseconds).
str agent_login_segments_json(int agent, int queue, const atimestamp& now, const atimestamp& day_start,
                              const atimestamp& day_end) REQUIRES(ctrl_run_mutex);
