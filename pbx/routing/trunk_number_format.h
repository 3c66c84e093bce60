// Numbers written the way the carrier behind a trunk wants them: the trunk's
// format names ("nanpa", "nanpa2", "row", "row2", "plus", "noplus",
// "norewrite", anything else the default rule) applied with the country and
// area code of the domain that owns the trunk. Reads rows only; runs with
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The number in the named format. Only the trunk's domain is taken from the
// trunk, so a caller may ask for another format than the trunk's own. A
// number that cannot be put into global form comes back as it was.
str to_trunk_format(int trunk, const str& format, const str& number) REQUIRES(ctrl_run_mutex);
