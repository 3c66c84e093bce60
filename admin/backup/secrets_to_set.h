// What an archive's restore or import left closed: every row whose mark of
// left-out secrets (table::left_out_secrets_column) names a secret that is
// still not set, every trunk whose left-out password a restore noted and
// that has none yet, every administrator without a password and every own
// certificate without its key, in words that say what stays closed until
// the secret is set. Read
// anew from the rows whenever a page asks, so that a row leaves the list
// the moment its secret is set. Control half, ctrl_run_mutex held.
#pragma once
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct secret_to_set {
    // The row as an administrator knows it: "room 800@pbx.example.test",
    // "extension 40@pbx.example.test".
    str what;
    // What stays closed, and until when: "refuses every caller until its
    // PIN is set".
    str closed;
    // The row's domain, so that a page leaves out the domains hidden from
    // its reader.
    int domain = 0;
};

// Where a restore notes the secrets it left out of rows whose table keeps
// no mark of them (a trunk's password): a file of the working directory,
// one line a row, "folder id column ...". Every restore replaces it; one
// whose archive carried its secrets leaves none; a domain import adds the
// lines of the rows it made.
extern const char* const left_out_notes_file;
// Adds the line to the notes; false when the file could not be written.
bool add_left_out_note(const str& line);
// What stays closed of a trunk whose password was left out.
extern const char* const trunk_closed;
// The notes line of a row file as an archive without secrets carried it,
// for a table that keeps no mark: empty when it names nothing left out.
str left_out_note(const str& folder, const str& id, const str& row_file);

// Every row still waiting: certificates, administrators, trunks, rooms and
// bookings, then extensions.
std::vector<secret_to_set> secrets_to_set() REQUIRES(ctrl_run_mutex);
// Those of one kind, for the page that lists that kind.
std::vector<secret_to_set> certificates_to_set() REQUIRES(ctrl_run_mutex);
std::vector<secret_to_set> administrators_to_set() REQUIRES(ctrl_run_mutex);
// What stays closed of one account (an extension or a room), every closed
// part joined by "; "; empty when nothing waits.
str account_secrets_to_set(int account) REQUIRES(ctrl_run_mutex);
// "what: closed", one a line.
str secrets_to_set_text(const std::vector<secret_to_set>& waiting);
