// Rate of the bound lines: see bound_notice.h.
#include "runtime/log/bound_notice.h"

bool bound_notice::reached()
{
    const rtimestamp now = rtimestamp::now();
    if (at_bound && now.seconds_since(last_line) < line_interval_s) return false;
    at_bound = true;
    last_line = now;
    return true;
}
