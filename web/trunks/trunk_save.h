// Saving a trunk from its form (the web page, the REST handler, the gateway
// set-up of provisioning): the name rules, the duplicate check, a new
// trunk's row with its identifier and its domain's first dial plan, and
// the one notified row write that hands the trunk to the engine. Also the
// opposite direction: a trunk row copied into the edit page's variables.
// Control half, under ctrl_run_mutex held by the callers.
#pragma once
#include <map>

#include "core/string/str.h"
#include "db/schema.h"
#include "runtime/sync/half_mutexes.h"

class session;

enum class trunk_save_result {
    saved,
    // Empty, or a character other than letters, digits, blank, "+", "-",
    // ".", "/", "_": session variables "dom_name" and "tname".
    bad_name,
    // Another trunk of the domain has the name: "dom_exists" and "name".
    name_in_use,
    // The "trunk" field names no row of the session's domain (or no row at
    // all), or a new trunk's session works in no domain: nothing is
    // written, least of all a row under that id.
    not_in_domain,
    // The row file could not be written (the old file stays).
    write_failed,
    // The registrar or the outbound proxy names a server that cannot be
    // read (a port that is no port): a write refusal of that column in the
    // session's variables. Nothing is written.
    bad_address,
};

// Whether the value of a trunk's registrar or outbound proxy is refused (a
// write refusal of the column left in the session's variables); false for
// any other column, for a value that reads and for the stored one.
bool trunk_address_refused(session& web_session, int trunk, trunks_col column, const str& value)
    REQUIRES(ctrl_run_mutex);

// Saves the form into the trunk "trunk" of the session's "domain", or into
// a new trunk when "trunk" is empty; a new trunk's id is written into the
// form's "trunk". The reason of a refusal is also left in the session's
// variables for the page.
trunk_save_result save_trunk(session& web_session, std::map<str, str>& form) REQUIRES(ctrl_run_mutex);

// The edit page's variables of the trunk whose id is the text: "trunk",
// "tname", "reg_global" and one per column the form edits; never the
// password. A missing row gives empty values.
void load_trunk_variables(session& web_session, const str& id_text) REQUIRES(ctrl_run_mutex);

// A domain without any dial plan gets "Default", made its default, with one
// entry (preference 100, pattern "*") to the trunk.
void create_default_dial_plan(int domain, int trunk) REQUIRES(ctrl_run_mutex);

// "urn:uuid:" and a random version-4 UUID in lower-case hex.
str new_trunk_uuid();

// The rules of a trunk name: not empty, and only ASCII letters, digits,
// blank, "+", "-", ".", "/", "_".
bool is_trunk_name(const str& name);
// The lowest trunk id of the domain (id as text) with that name; 0 when
// none.
// Whether the trunk column's rule lets the session write it from a form or
// text.
bool trunk_column_writable(const session& web_session, trunks_col column);
int trunk_named(const str& domain_text, const str& name) REQUIRES(ctrl_run_mutex);
// The trunk row exists and belongs to the domain.
bool trunk_in_domain(int trunk, int domain) REQUIRES(ctrl_run_mutex);
