// Star codes at dialling: whether a dialled text is a feature code (or an
// emergency number), the codes carried out on the spot (retrieving a parked
// call, pickup, taking over a trunk call, joining a leg) and the hand-over
// of every other code of the domain to the star-code dialog. The codes are
// domain fields; an empty one is switched off. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// True when routing treats the text as a feature code; the emergency index
// is set (from 0) only when the text is one of the domain's "e911" numbers.
bool star_code_call_actions(int domain, const str& dialled, int& emergency_index) REQUIRES(ctrl_run_mutex);
// True when the call was joined to another call or handed to the star-code
// dialog; false when routing must deliver the text as a destination.
bool star_code_pickup(int call_object, int leg, int caller, int domain, const str& dialled) REQUIRES(ctrl_run_mutex);
// True when the text begins with one of the codes the star-code dialog
// carries out.
bool match_star_code(int domain, const str& dialled) REQUIRES(ctrl_run_mutex);
bool legs_same_domain(int leg_a, int leg_b) REQUIRES(ctrl_run_mutex);
