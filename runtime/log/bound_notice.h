// The log line of a bound that outside traffic can reach (a table of
// records, a cache): told when the bound is first reached and then at most
// once a minute while it holds, so that a flood costs a line a minute.
// Owned by one thread, like the table it guards.
#pragma once

#include "runtime/clock/timestamp.h"

class bound_notice {
public:
    // The bound was reached now: true when a line is due.
    bool reached();
    // The table fell below its bound: the next reach is told at once.
    void cleared() { at_bound = false; }

private:
    static constexpr int line_interval_s = 60;
    bool at_bound = false;
    rtimestamp last_line;
};
