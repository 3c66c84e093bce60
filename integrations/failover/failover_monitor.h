// The standby's failover monitor: it polls the primary installation over
// HTTP, and after a number of failed checks in a row checks a reference host
// once; only when the reference host answers does it take over for good,
// load its configuration with the rows and send the configured action
// request. Until then the installation is a standby that writes no settings
// file and no table rows. Its settings live in "vantrel-failover.xml" of the
// server directory (mode 0600: the action headers may carry credentials).
// Control half, ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct failover_settings {
    int interval = 0;
    int failures = 5;
    str primary;
    str validate;
    str action_method = str("GET");
    str action_url;
    str action_headers;
    str action_encoding = str("json");
    str action_body;
};
extern failover_settings failover;

enum class failover_phase { starting = 0, waiting = 1, verifying = 2, failover = 3 };
failover_phase failover_current_phase();
int failover_failure_count();

// Reads the settings file (state back to starting) and arms the checks;
// a missing or empty file changes nothing else.
void read_failover_settings() REQUIRES(ctrl_run_mutex);
// Writes the settings file and re-arms the checks; false when the file could
// not be written.
[[nodiscard]] bool write_failover_config() REQUIRES(ctrl_run_mutex);
// The settings and the state as JSON; action headers shown as "***".
str failover_to_json() REQUIRES(ctrl_run_mutex);
// Why the members of a JSON object cannot be applied: a primary, validation
// or action URL whose server cannot be read (a port that is no port), in
// the reader's words; empty when they can.
str failover_json_refusal(const str& text);
// Applies the string members of a JSON object ("***" as headers keeps the
// stored ones) and writes the file; false when it could not be written, or
// when failover_json_refusal refuses it (nothing is changed then).
bool failover_from_json(const str& text) REQUIRES(ctrl_run_mutex);

// One check, as the timer runs it; and the outcome of a check: a status
// with the answer's headers (none for the client's own failures).
void failover_check() REQUIRES(ctrl_run_mutex);
void failover_check_result(int status, bool answered) REQUIRES(ctrl_run_mutex);
// The settings file's path: in the server directory, else the working one.
str failover_file_name();
