// Which names an administrator signs in with, read as the sign-in reads
// them: the master login's name, tried first at every sign-in; a system
// administrator's name in full; a domain administrator's bare name, which
// signs in at his domain's address and over REST, and his "name@domain".
// ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// Whether an administrator of the level (0 the installation's, any other
// that domain's) named so would sign in where another administrator of
// another level, or the master login, already does. Names are compared in
// full, case and all; a domain's name as the sign-in finds it. Another
// domain's administrator of the same name signs in at his own domain and
// takes nothing; the level's own rows are not looked at.
bool administrator_name_taken(int level, const str& name) REQUIRES(ctrl_run_mutex);

// Whether the master login named so would sign in where an administrator
// of any level already does: it is tried first at every sign-in, so a bare
// name of any domain's administrator, a system administrator's name or a
// domain administrator's "name@domain" is taken.
bool master_login_name_taken(const str& name) REQUIRES(ctrl_run_mutex);
