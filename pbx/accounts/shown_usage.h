// Whose usage figures an administrator is shown: the whole system's for
// one who reaches every domain, else the sum of the domains he reaches, so
// that a domain the super administrator hid from him counts nothing in
// his charts and peaks.
#pragma once
#include "runtime/sync/half_mutexes.h"
#include "server/usage_charts.h"

class domain_reader;

usage_reach usage_reach_of(const domain_reader& reader) REQUIRES(ctrl_run_mutex);
