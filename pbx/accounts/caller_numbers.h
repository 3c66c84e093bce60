// The telephone number an account presents to the outside (ANI), with the
// emergency rules and the EPID that names a caller's position to an
// emergency service; the display name found for a calling number; and
// whether a caller can be called back.
#pragma once
#include "runtime/sync/half_mutexes.h"

#include "core/string/str.h"

class from_to_spec;

// Ten random decimal digits that no account carries as its "epid".
str generate_epid() REQUIRES(ctrl_run_mutex);
// The number to present for the account on the trunk (0: none); empty when
// nothing is configured. An emergency call on a trunk that uses EPIDs gives
// the account's EPID, made and stored on first use.
str trunk_ani(int account, int trunk, bool emergency) REQUIRES(ctrl_run_mutex);
// The account's own number: the first entry without a trunk name.
str account_ani(int account) REQUIRES(ctrl_run_mutex);
// The From value with the tag dropped, the host made the domain's name and
// the user part in global form, named from the called user's address book,
// else the domain's, else the extension whose cell phone calls. cmc is set
// from an address book entry found.
str caller_name_lookup(const str& from, int domain, int user, str& cmc) REQUIRES(ctrl_run_mutex);
// No account of the address's domain carries its user part, and the user
// part is not a telephone number ("+" first, digits, at least 3 characters)
// that could be called back.
bool is_anonymous_caller(const from_to_spec& from) REQUIRES(ctrl_run_mutex);
