// The start-up check of the boundaries: every member of a registered
// boundary (runtime/sync/boundary.h) that is still empty is either one its
// owner declared unused when it filled the boundary (the design gives it
// nothing to do there), or one whose owner forgot to register, which stops
// the start.
#pragma once
#include <vector>

#include "core/string/str.h"

// What the check found, each entry as "boundary.member".
struct boundary_report {
    // Empty, and not declared unused: the start fails.
    std::vector<str> unregistered;
    // Empty, and declared unused by its owner.
    std::vector<str> unused;
    // Declared unused, but filled, or no member of the boundary (or of no
    // registered boundary: "?.member"): the declaration is out of date.
    std::vector<str> stale;
};

// Compares the empty members with the members declared unused.
boundary_report check_boundaries();

// Logs the report (GENERAL: an unregistered member at level 0, a stale
// declaration at 1; a member declared unused is not logged: nothing is
// missing); true when no member is unregistered.
bool log_boundary_report(const boundary_report& report);
