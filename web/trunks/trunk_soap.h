// Trunks created, changed and deleted by outside programs through the SOAP
// API: the field map of a request written into a trunk of the request's
// domain, and a trunk removed with its CO lines and the dial plan entries
// that use it. Installed into the SOAP layer's trunk hooks by the wiring.
// Control half, ctrl_run_mutex held.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class session;

// Creates a trunk ("trunk" missing or empty; its new id is stored there) or
// replaces every listed column of the trunk "trunk" of the session's
// "domain" (a listed field left out empties its column). The id, or 0 when
// nothing was written: a bad or taken name ("dom_name" or "dom_exists" and
// "name" in the session's variables), a registrar or outbound proxy whose
// server cannot be read (a write refusal of that column), or an id that is
// no trunk of the domain.
int soap_create_trunk(session& requester, std::map<str, str>& fields) REQUIRES(ctrl_run_mutex);

// Removes the trunk, its CO lines and the dial plan entries using it.
bool delete_trunk(session& requester, int trunk) REQUIRES(ctrl_run_mutex);
