// Parties as pages and phones show them: the display text of a
// name-address, and its dialable form, the text a key dials to reach that
// party again. Control half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// A telephone number (user=phone) or a user of the domain itself: the user
// part in the domain's dial form; any other party: user part and host
// joined by "@". Empty when the address has no user part.
str party_to_dial(const str& party, int domain) REQUIRES(ctrl_run_mutex);
// The user part of a telephone number or of a user of the domain, as
// written (no number form); empty for any other party.
str party_number(const str& party, int domain) REQUIRES(ctrl_run_mutex);
// "name (number)", or the number alone when there is no display name or it
// is the number; the number is the user part in the domain's number form,
// with "@" and the host unless it is a telephone number or a user of the
// domain. An anonymous party is the domain language's word for it
// ("Unknown" without one). A non-empty extra name follows in parentheses
// when the party has no display name.
str format_party(const str& party, int domain, const str& extra) REQUIRES(ctrl_run_mutex);
