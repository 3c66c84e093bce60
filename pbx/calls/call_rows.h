// Call objects and their legs as rows of "cobjs" and "legs": creating legs,
// the common facts of a call, Call-IDs for dialogs the system starts and the
// call logic's log lines. Everything runs with ctrl_run_mutex held.
#pragma once
#include <optional>

#include "core/string/str.h"
#include "db/call_object_row.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"

// The wall clock of the call logic; tests point it at a clock they drive.
extern atimestamp (*call_wall_clock)();

bool cobj_exists(int call_object) REQUIRES(ctrl_run_mutex);
bool leg_exists(int leg) REQUIRES(ctrl_run_mutex);

// A new leg of the call object: id (the engine's key, empty until known),
// cid (the SIP Call-ID), direction, From, To, whether it is secure, and its
// start time; stored. The peak numbers of calls and legs are recorded, those
// of the trunk too (the caller writes trunk afterwards).
int leg_create(bool inbound, const str& id, const str& cid, const str& from, const str& to, int call_object,
               const str& trunk, bool secure) REQUIRES(ctrl_run_mutex);

// The Max-Forwards of every leg the call makes: the one it came with less
// one (RFC 3261 16.6), so that its hop count travels with it through any
// forward, hunt, redirect or trunk; none for a call that came with none
// (one the exchange placed itself), whose legs start afresh.
std::optional<int> cobj_leg_max_forwards(int call_object) REQUIRES(ctrl_run_mutex);

// The domain as a number; 0 when empty or the row is gone.
int cobj_domain(int call_object) REQUIRES(ctrl_run_mutex);
int cobj_primary_leg(int call_object) REQUIRES(ctrl_run_mutex);
// The lowest leg of the call other than the given one (0: other than the
// primary leg) that has not been hung up; 0 when none.
int cobj_other_leg(int call_object, int leg) REQUIRES(ctrl_run_mutex);
// The call's prompt language: its lang, the domain's "lang_audio", the
// installation's, "en".
str cobj_language(int call_object) REQUIRES(ctrl_run_mutex);
// Eight lower-case hex digits and "@pbx".
str make_call_id();
// The key the call's records are written under: its "cdrid", else its id.
str cobj_record_key(int call_object) REQUIRES(ctrl_run_mutex);
// What ties every record this call object leaves (its leg, segment and
// recording rows and its summary) to one another: sixteen random hex digits,
// made at the first record. The key above may repeat (a phone that reuses
// its Call-IDs), so whatever removes a call's records finds them by this.
str cobj_record_link(int call_object) REQUIRES(ctrl_run_mutex);

// A line in the system log and, for a domain above 0, in the domain's log.
void call_log(int category, int level, int domain, const str& text, const str& detail = str());
