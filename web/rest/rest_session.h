// The REST session at /rest/system/session: the login page's language, the
// login itself (the posted MD5 of a password or a challenge hash), the
// summary of who is logged in, the switch of the domain and account an
// administrator works on, the session language, password resets by mail and
// logging out. Control half, ctrl_run_mutex held.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
struct rest_call;

void rest_system_session(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);

// Starts a session for the name and the posted hash, binds the connection
// to it and sets its cookie; default_domain stands for a name without
// "@domain". challenge selects the form whose hash covers the nonce and the
// time (seconds since 1970). A failure counts toward the sender's failures
// and holds its answer back.
bool rest_login(http_request& connection, const str& name, const str& hash, const str& default_domain,
                bool challenge, const str& nonce, const str& time) REQUIRES(ctrl_run_mutex);

// Mails a temporary password to the account of the login name and keeps its
// digest with an expiry one hour on; false when resets are off, the account
// is unknown, the sender or account asked too recently, or the mail failed.
bool send_temporary_password(http_request& connection, const str& login_name, const str& default_domain)
    REQUIRES(ctrl_run_mutex);

// Test seam: the wall clock in seconds since 1970.
extern int64_t (*rest_session_clock)();
// Forgets the challenges used and the resets asked (tests).
void clear_rest_login_memory();
