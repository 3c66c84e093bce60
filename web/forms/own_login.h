// The super administrator's own sign-in: the card on the administrators'
// page where he changes his login name and password. He is no row of the
// administrator list (his name and password are settings), so the list's
// form never reaches them. ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class http_request;

// Fields "own_current" (the password he signs in with now, always asked, so
// that a session left open does not give the installation away),
// "own_name" (empty keeps the name), "own_password" and "own_password2"
// (both empty keep the password). A wrong current password counts as a
// failed sign-in of his name; every refusal is told beside its field and
// nothing of that save is stored. Only a super administrator's session
// changes anything. His other sessions end with the old password, as every
// session does (web/server/session_password.h).
void own_login_form(http_request& connection) REQUIRES(ctrl_run_mutex);
