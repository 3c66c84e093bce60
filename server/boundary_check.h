// The start-up check of the boundaries: every member of a registered
// boundary (runtime/sync/boundary.h) that is still empty is either a
// feature not built yet, named on the one list the start-up wiring keeps,
// or a built feature whose owner forgot to register, which stops the start.
#pragma once
#include <vector>

#include "core/string/str.h"

// What the check found, each entry as "boundary.member" (a listed entry as
// it was written).
struct boundary_report {
    // Empty, and not on the list: the start fails.
    std::vector<str> unregistered;
    // Empty, and on the list.
    std::vector<str> not_built;
    // On the list, but no empty member matches it: the list is out of date.
    std::vector<str> stale;
};

// Compares the empty members with the list of features not built yet. An
// entry "boundary.member" names one member, an entry "boundary" all the
// members of that boundary.
boundary_report check_boundaries(const std::vector<str>& not_built_yet);

// Logs the report, one line per entry (GENERAL: an unregistered member at
// level 0, a stale entry at 1, a feature not built yet at 5); true when no
// member is unregistered.
bool log_boundary_report(const boundary_report& report);
