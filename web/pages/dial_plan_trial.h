// The dial plan page's trial of a number: what the first entry of a plan
// that matches makes of it (the request-URI, the trunk or mark it would take
// and the entry's preference), as the XML answer of the page's AJAX request.
// It reads the same rules as the routing of outside calls and changes
// nothing. Control half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The answer for the plan named dial_plan that domain may use (its own or
// a global one; the lowest row of that name): "<?xml ...?>\r\n<ResultSet>",
// at most one result ("<output>...</output>", "<trunk>...</trunk>" and
// "<pref>...</pref>" when not empty; "<output />" alone for a disabled
// trunk), "</ResultSet>\r\n". No plan or no match gives the empty set.
str ajax_dialplan_test(int domain, const str& dial_plan, const str& input) REQUIRES(ctrl_run_mutex);
