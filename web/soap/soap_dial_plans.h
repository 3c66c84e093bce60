// Dial plans and trunks over SOAP: CreateDialplan creates a dial plan or
// adds one entry, DeleteDialplan deletes plans by name, CreateTrunk creates
// or updates a trunk, DeleteTrunk deletes trunks by name. The trunk itself
// is the trunks' administration's, above this layer: reached through
// soap_trunk_hooks, which the wiring fills. Administrators only. Control
// half, ctrl_run_mutex held.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class session;

struct soap_trunk_duties {
    // Creates a trunk ("trunk" empty) or updates the trunk "trunk" of the
    // session's "domain" from the fields; its id, or 0 when nothing was
    // written (the reason in the session's variables).
    int (*create_trunk)(session& requester, std::map<str, str>& fields) = nullptr;
    // Removes the trunk with its CO lines and the dial plan entries using it.
    bool (*delete_trunk)(session& requester, int trunk) = nullptr;
};
extern soap_trunk_duties soap_trunk_hooks;

void soap_api_create_dialplan(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
void soap_api_delete_dialplan(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
void soap_api_create_trunk(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);
void soap_api_delete_trunk(str& answer, session& requester, const str& inner) REQUIRES(ctrl_run_mutex);

// The lowest dial plan of the domain with exactly that name; 0 for none.
int find_dial_plan(int domain, const str& name) REQUIRES(ctrl_run_mutex);
// Whether an entry of the plan has exactly that pattern; false for plan 0.
bool dial_plan_has_pattern(int plan, const str& pattern) REQUIRES(ctrl_run_mutex);
