// The diagnosis listing of every live call object with all its columns and
// legs, as rows of a two-column HTML table; the page engine inserts it for
// the include "call_objects" in administrator sessions. Only reads "cobjs"
// and "legs", with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "pbx/accounts/domain_reader.h"
#include "runtime/sync/half_mutexes.h"

// Ascending call objects the reader reaches, each followed by its legs;
// empty with no call. Every value is escaped for HTML.
str cobj_status_html(const domain_reader& reader) REQUIRES(ctrl_run_mutex);
