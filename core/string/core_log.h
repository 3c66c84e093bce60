// How the core layer reaches the log. core sits below runtime/log, so it
// cannot call log_enabled / log_add_message directly: the log unit stores them
// here when it starts. Until then (and in tests that set nothing) lines are
// dropped. Core units log to the system log (domain 0) with an empty tag.
#pragma once
#include "core/string/str.h"

struct core_log_hooks {
    bool (*enabled)(int category, int level) = nullptr;
    void (*add)(int category, int level, int domain, const str& text, const str& tag) = nullptr;
};
extern core_log_hooks core_log;

inline bool core_log_enabled(int category, int level)
{
    return core_log.enabled && core_log.add && core_log.enabled(category, level);
}

// Call only after core_log_enabled answered true.
inline void core_log_add(int category, int level, const str& text)
{
    core_log.add(category, level, 0, text, empty_str);
}
