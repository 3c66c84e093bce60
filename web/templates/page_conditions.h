// Page conditions: named yes-or-no questions about a request that templates
// ask ("start_enabled"/"end_enabled", menu items of the navigation headers,
// the trunk lists). Worked out anew from the session, the settings and the
// tables at every call. ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// The answer for the condition name (compared exactly); an unknown name is
// false. The argument is accepted for the callers' form and not consulted.
bool page_condition(const http_request& request, const str& name, const str& argument) REQUIRES(ctrl_run_mutex);
