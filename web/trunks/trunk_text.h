// A trunk's settings as text and back: lines of a key, a colon and a value,
// which an administrator copies, changes and pastes into the same or another
// trunk. The password never leaves as text; a pasted "********" keeps it.
// Control half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class session;

// The comment line "# Trunk ID in domain NAME" and one "Key: value" line per
// setting, each ended by CR LF, the CO lines last; empty when there is no
// such row.
str export_trunk_text(int trunk) REQUIRES(ctrl_run_mutex);

enum class trunk_import_result {
    imported,
    // The trunk is not a row of the session's domain: nothing is written.
    not_in_domain,
    // A "tname" line that the trunk form would refuse: not a trunk name
    // ("dom_name" and "tname"), or the name of another trunk of the
    // domain ("dom_exists" and "name"). Nothing is written.
    bad_name,
    name_in_use,
    write_failed,
    // A text longer than max_trunk_text_bytes ("trunk_text_refused" is
    // "size"). Nothing is written.
    too_long,
    // A registrar or outbound proxy whose server cannot be read, as the
    // trunk form refuses it. Nothing is written.
    bad_address,
};

// A trunk's settings and a list of CO lines that no trunk needs more than:
// each CO line becomes an account, made while the control half waits, so
// a longer text is refused rather than cut into steps.
constexpr int max_trunk_text_bytes = 65536;

// Applies the text's lines to the trunk of the session's domain: every line
// that names a setting sets it, later lines winning; the row is written
// once with one change notice, then the CO lines follow the text's
// "Colines" list (none without one).
trunk_import_result import_trunk_text(int trunk, const str& text, session& web_session) REQUIRES(ctrl_run_mutex);
