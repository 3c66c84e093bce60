// Start-up of the server process: detaching, the process-wide preparations,
// the configuration load shared with restart and take-over, and the first
// administrator password.
#pragma once
#include "runtime/sync/half_mutexes.h"

class str;
class rtimestamp;
struct start_options;

// The monotonic time at the end of start-up, from which uptime is measured.
extern rtimestamp start_time;

// Where the administrator password chosen at a first start is written, in the
// working directory.
extern const char* const admin_password_file;

// Detaches: descriptors 0 to 2 go to /dev/null, then the process forks. The
// parent writes the child's process id to the pid file (when one is given and
// can be created) and ends with status 0; a failed fork ends with status 2.
// Returns only in the child.
void daemonize(const str* pid_file);
// "--core": lets the process write a core file when it crashes.
void enable_core();
// What the configuration load asks of the control half above the server:
// the web files (the built-in ones and the time zones) once the settings and
// tables are read, before the database upgrade, which reads button
// templates; and the accounts' report of what was loaded, once the tables
// are read, upgraded and checked. Installed by the start-up wiring; a null
// one is skipped.
struct config_load_duties {
    void (*read_web_files)() = nullptr;
    void (*tables_loaded)() = nullptr;
};
extern config_load_duties config_load_hooks;

// Loads the settings and every table, sets up the log, clears the call
// tables, makes sure the administrator has a password, upgrades the stored
// database, checks the registrations and MAC bindings and schedules the
// conferences that start by themselves again. Callers other than start-up
// hold ctrl_run_mutex.
void load_config() REQUIRES(ctrl_run_mutex);
// When setting pw_pass (the administrator password) is empty: gives it a random
// password, written first to admin_password_file (mode 0600) and then saved.
// True when a password was made.
bool ensure_admin_password() REQUIRES(ctrl_run_mutex);
// Runs start-up after the options have been read, then the server. Does not
// return.
[[noreturn]] void start_server(const start_options& options);
