// import_job: a long import or change of many rows (a CSV list of accounts
// or address book entries, a bulk update) run in bounded steps on the
// control timer thread. Between two steps ctrl_run_mutex is free, so the web
// loop answers, the engine's posts to the control half are served and a stop
// on SIGTERM ends the server between two rows; every row done is written
// when its step ends. One job runs per domain at a time; the page of the
// session that started it reads its progress from the session variables
// "import_running" ("true" while it runs), "import_done" and "import_total".
// A job of domain 0 or below is the system's own.
//
// A job ends early when its domain is deleted or renamed (it looks before
// every row), when a restore replaces the tables and when the server stops;
// a small record of the running job ("jobs/<domain>.txt", rewritten with
// every step's rows) tells after a restart how far a job came that the stop
// cut short. Its outcome (rows done, rows refused with their reasons, and
// how it ended) stays readable until the domain's next job starts.
// ctrl_run_mutex held by every caller.
#pragma once
#include <functional>
#include <map>
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class session;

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
    // Who started the job (an administrator's name), for its record.
    str started_by;
    // Runs instead of finish when the job ends before its last row; the
    // argument says why.
    std::function<void(const str&)> cut_short;
};

// How a job stands: still running, done to its last row, or ended before it.
enum class import_state { running, finished, cut_short };

// A row the job did not make, and why ("the number 301 is already taken").
struct import_refusal {
    str row;
    str reason;
};

// What a job did so far, or did in all once it ended.
struct import_status {
    str kind;
    int domain = 0;
    str started_by;
    int total = 0;
    // Rows handled: made, or refused.
    int done = 0;
    // Every refused row is counted; the first import_refusals_named of them
    // are kept with their reasons.
    int refused = 0;
    std::vector<import_refusal> refusals;
    import_state state = import_state::running;
    // Why the job ended early ("the server stopped", "the domain was
    // deleted"); empty otherwise.
    str cut_reason;
    int made() const { return done - refused; }
};
constexpr int import_refusals_named = 100;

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
// A row of the domain's running job was not made, for the reason given:
// counted and, among the first, named in the job's outcome. Nothing when no
// job of the domain runs.
void import_job_refuse(int domain, const str& row, const str& reason) REQUIRES(ctrl_run_mutex);
// The domain's running job, or its latest ended one (also one a stop of the
// server cut short, read back from its record); false when there is none.
bool import_job_status(int domain, import_status& status) REQUIRES(ctrl_run_mutex);
// At start, once the tables are read: the records of the jobs the last run
// did not see to their end, which a stop or a restore cut short.
void read_import_job_records() REQUIRES(ctrl_run_mutex);
// The domain's running job has that many rows more to do (a job that takes
// rows while it runs).
void import_job_add_rows(int domain, int rows) REQUIRES(ctrl_run_mutex);
// Ends the domain's running job before its next row, for the reason given.
void end_import_job(int domain, const str& reason) REQUIRES(ctrl_run_mutex);
// Ends every running job (a restore replaces the tables under them).
void end_all_import_jobs(const str& reason) REQUIRES(ctrl_run_mutex);
// The outcome in one line for an answer: "12 of 12 rows made", or "10 of 12
// rows made; 2 refused: 301: the number is already taken; ...", or with "cut
// short (the server stopped): the other 88 rows were not made".
str import_outcome_text(const import_status& status);
// The status as a JSON object: {"kind", "state" ("running", "finished",
// "cut_short"), "total", "done", "made", "refused", "refusals":
// [{"row", "reason"}], "reason", "started_by"}.
str import_status_json(const import_status& status);
// Puts the status into the session's variables for the pages:
// "import_running" ("true" while it runs), "import_done", "import_total",
// "import_made", "import_refused_rows" (a count), "import_refusals" (the
// named ones, one line each), "import_state" and "import_cut" (the reason
// it ended early).
void show_import_status(const import_status& status, std::map<str, str>& variables);
// The domain's running or latest job into the session's variables, as
// show_import_status puts them, for the pages (the keyword "job_status").
void load_job_status(session& web_session, int domain) REQUIRES(ctrl_run_mutex);
