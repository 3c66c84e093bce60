// Shared by the client benches that drive the main loop by hand: the
// resident memory they report and the control timers they run when due.
#pragma once
#include <cstdlib>
#include <fstream>
#include <string>

#include "runtime/timer/timeout.h"

// The process's resident memory in KiB, as /proc gives it.
inline long resident_kib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Runs every entry of the control timer queue that is due now.
inline void run_due_timers()
{
    for (;;) {
        int id = 0;
        rtimestamp now;
        if (http_thread_queue.delay(now, id, false) != 0) return;
        http_thread_queue.next();
    }
}
