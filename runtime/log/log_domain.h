// The memory of one log (the system's or a tenant domain's): its recent lines,
// the level of each category and the message the repeat collapse remembers.
// Readers such as the web pages and the REST API walk it with log_mutex held.
#pragma once
#include <deque>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"

struct log_domain {
    struct log_entry {
        int level = 0;
        int category = 0;
        atimestamp time;
        str text;
        // A block written on the lines after the text, such as a whole SIP
        // message; empty for most lines.
        str tag;
        // The tenant domain the line is about, as its writer said (0: the
        // system's own, or a writer that knows no domain). The views leave
        // a line out for whoever may not see that domain.
        int domain = 0;
    };

    // Oldest first.
    std::deque<log_entry> entries;
    int levels[log_category::count] = {};
    // Negative keeps every line, 0 none.
    int max_entries = 0;
    str last_text;
    str last_tag;
    // Repetitions of the last message swallowed since it was written.
    int repeat_count = 0;
    int last_level = 0;
    // -1 while nothing has been taken, so that a first message can never
    // count as a repeat of the empty remembered one.
    int last_category = -1;
    int last_domain = 0;
    int last_about = 0;
};
