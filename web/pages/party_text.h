// Parties as pages and phone keys show them: the dialable form of a
// name-address, the text a key dials to reach that party again. Control
// half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// A telephone number (user=phone) or a user of the domain itself: the user
// part in the domain's dial form; any other party: user part and host
// joined by "@". Empty when the address has no user part.
str party_to_dial(const str& party, int domain) REQUIRES(ctrl_run_mutex);
