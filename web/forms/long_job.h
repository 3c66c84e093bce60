// long_job: work that grows with its input (a CSV list of accounts or
// address book entries, a bulk update, a deletion of ticked accounts, a
// domain archive read in) run in bounded steps on the control timer thread.
// Between two steps ctrl_run_mutex is free, so the web loop answers, the
// engine's posts to the control half are served and a stop on SIGTERM ends
// the server between two rows; every row done is written when its step
// ends. One job runs per domain at a time; the page of the session that
// started it reads its progress from the session variables "import_running"
// ("true" while it runs), "import_done" and "import_total". A job of domain
// 0 or below is the system's own.
//
// A job ends early when its domain is deleted or renamed (it looks before
// every row), when a restore replaces the tables and when the server stops;
// a small record of the running job ("jobs/<domain>.txt", rewritten with
// every step's rows) tells after a restart how far a job came that the stop
// cut short. Its outcome (rows done, rows refused with their reasons, rows
// found already there, and how it ended) stays readable until the domain's
// next job starts, on the page of its kind.
// ctrl_run_mutex held by every caller.
#pragma once
#include <functional>
#include <map>
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class session;

// What a job does. Each kind is told in its own words on the page that
// starts it, and only there.
enum class job_kind : unsigned char {
    // New accounts from a CSV list (Accounts in bulk).
    account_list,
    // Changes of existing accounts from a CSV list (Accounts in bulk).
    account_changes,
    // One setting on many accounts (Accounts in bulk).
    bulk_update,
    // The ticked accounts deleted (Accounts).
    account_deletion,
    // Address book entries from a list (Address book).
    address_book_list,
    // A domain archive read into its domain (Backup).
    domain_archive,
    // The accounts of deleted domains removed (the system's own).
    orphan_removal,
};

// The kind's name in the job's record, the log and the REST status
// ("accounts", "account_deletions", ...).
const char* job_kind_name(job_kind kind);
// The kind of a name job_kind_name gave; false for none.
bool job_kind_named(const str& name, job_kind& kind);
// The page that starts jobs of the kind and tells their outcome
// ("dom_bulk.htm"); empty for the system's own.
const char* job_kind_page(job_kind kind);

struct long_job {
    job_kind kind = job_kind::account_list;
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
enum class job_state { running, finished, cut_short };

// A row the job did not make, and why ("the number 301 is already taken").
struct job_refusal {
    str row;
    str reason;
};

// What a job did so far, or did in all once it ended.
struct job_status {
    job_kind kind = job_kind::account_list;
    int domain = 0;
    str started_by;
    int total = 0;
    // Rows handled: made, or refused.
    int done = 0;
    // Every refused row is counted; the first job_refusals_named of them
    // are kept with their reasons.
    int refused = 0;
    std::vector<job_refusal> refusals;
    // Rows not made because what they hold is there already (a second
    // import of the same archive): counted apart from the refused ones,
    // which failed, and the first job_refusals_named of them named.
    int present = 0;
    std::vector<str> present_rows;
    // The first job_refusals_named rows made, named where the job names
    // them (job_row_made); the count is made().
    std::vector<str> made_rows;
    job_state state = job_state::running;
    // Why the job ended early ("the server stopped", "the domain was
    // deleted"); empty otherwise.
    str cut_reason;
    int made() const { return done > refused + present ? done - refused - present : 0; }
};
constexpr int job_refusals_named = 100;

// A step ends after this many rows or this much time, whichever comes first,
// and the next one starts after the pause: a step holds the control half for
// at most about a twentieth of a second (one row's own cost aside), and the
// pause leaves ctrl_run_mutex free for the threads that wait for it.
constexpr int job_step_rows = 500;
constexpr int job_step_ms = 50;
constexpr int job_pause_ms = 10;

enum class job_start {
    // Every row was done in the first step, before this returned.
    finished,
    // The first step is done; the rest follows on the control timer.
    running,
    // Another job of the domain runs: this one was not started.
    busy,
};

// Runs the job's first step at once, so that a short list is done within
// the request that brought it.
job_start start_job(long_job job) REQUIRES(ctrl_run_mutex);
// Whether a job of the domain is still running.
bool job_running(int domain) REQUIRES(ctrl_run_mutex);
// A row of the domain's running job was not made, for the reason given:
// counted and, among the first, named in the job's outcome. Nothing when no
// job of the domain runs.
void job_refuse_row(int domain, const str& row, const str& reason) REQUIRES(ctrl_run_mutex);
// A row of the domain's running job was made: among the first, named in the
// job's outcome. Nothing when no job of the domain runs.
void job_row_made(int domain, const str& row) REQUIRES(ctrl_run_mutex);
// A row of the domain's running job was not made because what it holds is
// there already: counted apart from the refused rows and, among the first,
// named. Nothing when no job of the domain runs.
void job_row_present(int domain, const str& row) REQUIRES(ctrl_run_mutex);
// The domain's running job, or its latest ended one (also one a stop of the
// server cut short, read back from its record); false when there is none.
bool find_job_status(int domain, job_status& status) REQUIRES(ctrl_run_mutex);
// At start, once the tables are read: the records of the jobs the last run
// did not see to their end, which a stop or a restore cut short.
void read_job_records() REQUIRES(ctrl_run_mutex);
// The domain's running job has that many rows more to do (a job that takes
// rows while it runs).
void job_add_rows(int domain, int rows) REQUIRES(ctrl_run_mutex);
// Ends the domain's running job before its next row, for the reason given.
void end_domain_job(int domain, const str& reason) REQUIRES(ctrl_run_mutex);
// Ends every running job (a restore replaces the tables under them).
void end_all_jobs(const str& reason) REQUIRES(ctrl_run_mutex);
// The outcome in one line for an answer, in the words of the job's kind:
// "12 of 12 rows made" (with the named ones: "2 of 2 rows made: 210, 211"),
// or "10 of 12 records made; 1 already there: button
// list Reception; 1 refused: 301: the number is already taken", or with
// "cut short (the server stopped): the other 88 accounts were not deleted".
str job_outcome_text(const job_status& status);
// The status as a JSON object: {"kind" (job_kind_name), "state" ("running",
// "finished", "cut_short"), "total", "done", "made", "refused", "refusals":
// [{"row", "reason"}], "already_there", "already_there_rows": [row], "made_rows": [row],
// "reason", "started_by", "outcome" (job_outcome_text)}.
str job_status_json(const job_status& status);
// Puts the status into the session's variables for the pages: "job_kind"
// (job_kind_name), "import_running" ("true" while it runs), "import_done",
// "import_total", "import_made", "import_made_rows" (the named ones, one a
// line), "import_refused_rows" (a count),
// "import_refusals" (the named ones, one line each), "import_present_rows"
// (a count) and "import_present" (the named ones, one a line), "job_state",
// "import_cut" (the reason it ended early), "import_not_made" and
// "job_domain" (the domain's name).
void show_job_status(const job_status& status, std::map<str, str>& variables) REQUIRES(ctrl_run_mutex);
// For the keyword "job_status" of a page: the domain's running or latest
// job into the session's variables, as show_job_status puts them, when the
// page is the one of the job's kind; otherwise they are taken away, so that
// no page tells another kind's job in its words. The Backup page, which is
// the system's, tells a running archive import of any domain, else one that
// a stop or a restore cut short, and sets its "domain_import" notice.
void load_job_status(session& web_session, int domain, const str& page) REQUIRES(ctrl_run_mutex);
