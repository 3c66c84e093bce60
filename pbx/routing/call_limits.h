// The caps on simultaneous calls: the installation's, the domain's and the
// domain's trunk calls, checked before a call is created and before an
// outbound trunk call; the counts are taken from the live rows every time.
// Runs with ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

bool check_call_limits(int domain, int new_calls, bool trunk_check) REQUIRES(ctrl_run_mutex);
bool check_outbound_trunk_calls(int domain) REQUIRES(ctrl_run_mutex);
// Adds the domain's trunk legs to the three counters.
void count_trunk_calls(int domain, int& total, int& inbound, int& outbound) REQUIRES(ctrl_run_mutex);
// The administrators' notice once the count reaches the domain's threshold.
void trunk_call_threshold(int domain, int count, int inbound, int outbound) REQUIRES(ctrl_run_mutex);
