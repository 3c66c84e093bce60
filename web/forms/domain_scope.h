// Whether a session may see or change what belongs to one domain: the
// check the JSON actions and the list operations make before they read or
// touch a domain's rows for someone who is not an administrator.
// ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class session;

// Administrators work in every existing domain; a domain administrator in
// the domain it administers; a user in the domain of the account it logged
// in as. Domain 0 and a domain without a row belong to nobody's scope but
// the administrators'.
bool session_works_in_domain(const session& web_session, int domain) REQUIRES(ctrl_run_mutex);

// Whether the session administers the domain: an administrator any domain
// in his reach (domain_reader), a domain administrator his own. A user
// does not: the domain's trunks, hold-music sources and the like are the
// administrators' configuration, not his.
bool session_administers_domain(const session& web_session, int domain) REQUIRES(ctrl_run_mutex);

// The account a user session logged in as (whatever account page it has
// open); for the administrators the account they work on.
int session_own_account(const session& web_session);
