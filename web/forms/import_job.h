// import_job: a long import or change of many rows (a CSV list of accounts
// or address book entries, a bulk update) run in bounded steps on the
// control timer thread. Between two steps ctrl_run_mutex is free, so the web
// loop answers, the engine's posts to the control half are served and a stop
// on SIGTERM ends the server between two rows; every row done is written
// when its step ends. One job runs per domain at a time; the page of the
// session that started it reads its progress from the session variables
// "import_running" ("true" while it runs), "import_done" and "import_total".
// ctrl_run_mutex held by every caller.
#pragma once
#include <functional>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct import_job {
    // What is imported, for the log ("accounts", "address book entries").
    str kind;
    int domain = 0;
    // The web session whose page shows the progress; empty for none (REST).
    str session_id;
    // The rows the job holds, counted before it starts: the "m" of "n of m".
    int total = 0;
    // Handles the next row; false when none was left.
    std::function<bool()> next_row;
    // Runs once after the last row, before the session learns the end.
    std::function<void()> finish;
};

// A step ends after this many rows or this much time, whichever comes first,
// and the next one starts after the pause: a step holds the control half for
// at most about a twentieth of a second (one row's own cost aside), and the
// pause leaves ctrl_run_mutex free for the threads that wait for it.
constexpr int import_step_rows = 500;
constexpr int import_step_ms = 50;
constexpr int import_pause_ms = 10;

enum class import_start {
    // Every row was done in the first step, before this returned.
    finished,
    // The first step is done; the rest follows on the control timer.
    running,
    // Another job of the domain runs: this one was not started.
    busy,
};

// Runs the job's first step at once, so that a short list is done within
// the request that brought it.
import_start start_import_job(import_job job) REQUIRES(ctrl_run_mutex);
// Whether a job of the domain is still running.
bool import_job_running(int domain) REQUIRES(ctrl_run_mutex);
