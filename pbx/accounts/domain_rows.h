// Which rows of the shared tables a domain's calls and rows may use: a
// trunk, dial plan or hold music source belongs to one domain, or was shared
// by a system administrator, and a number belongs to one domain. Routing
// asks at call time, the domain import before it links a row and the faces
// that name accounts before they add a name, so that one tenant's calls
// never leave on another tenant's trunk, billed to that tenant, nor reach
// another tenant's account. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// One of the domain's own trunks, or one marked "global" (in any case of
// letters, as the trunk pages store it). False for a trunk that does not
// exist.
bool trunk_serves_domain(int trunk, int domain) REQUIRES(ctrl_run_mutex);
// One of the domain's own dial plans, or a global one.
bool dial_plan_serves_domain(int plan, int domain) REQUIRES(ctrl_run_mutex);
// One of the domain's own hold music sources, or one of no domain (shared).
bool hold_music_serves_domain(int source, int domain) REQUIRES(ctrl_run_mutex);
// A name of six or more digits reads as a telephone number that a carrier
// delivers, and a shared trunk looks such numbers up in every domain: true
// when an alias of another domain already holds the name, whose calls a
// second holder could take. Shorter and other names are each domain's own,
// and "+" names are checked against every domain by whoever gives them.
bool number_held_by_other_domain(int domain, const str& name) REQUIRES(ctrl_run_mutex);
