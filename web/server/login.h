// Logins: a session set up at login and stored under a new random id, bound
// to the connection; its renewal while it is used; an administrator's
// session; the login name turned into an account address; and the short
// sessions of visitors who have not logged in. ctrl_run_mutex held.
#pragma once

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class session;

// Visitors' sessions (type "not logged in", made before a login): at most
// this many at once, the oldest giving way to a new one, so that clients
// which never log in cannot grow the table; each ends after this many
// seconds without use.
constexpr int max_visitor_sessions = 1000;
constexpr int visitor_session_seconds = 300;

// Stores the caller's logged-in session under a new id and binds the
// connection to it; returns the id (for the cookie or the API answer). A
// login always takes a new id, and the visitor session the connection held
// ends, so an id known before the login is worth nothing after it.
str start_session(http_request& connection, session& logged_in) REQUIRES(ctrl_run_mutex);
// A visitor's session for the connection (language, address); returns its id.
str start_visitor_session(http_request& connection) REQUIRES(ctrl_run_mutex);
// Prepares an administrator's session in place (admin row 0: the built-in
// super administrator) and clears the address's failure count; returns its
// variable "reg_link", where the login goes on to.
str setup_admin_session(http_request& connection, session& admin_session, const str& language, int admin_row)
    REQUIRES(ctrl_run_mutex);
// Renews a session's expiry: setting session_timeout seconds (3600 when not
// positive), at least its min_lifetime; a visitor's by its own lifetime. An
// unknown id does nothing.
void refresh_session(const str& id) REQUIRES(ctrl_run_mutex);
void refresh_session_timer(const str& id, const str& callback_key) REQUIRES(ctrl_run_mutex);
// The account address ("user@domain") a login name stands for; see the cases
// in login.cpp. Always an address; whether it names an account is the
// caller's check.
str find_user_by_number(const str& name, const str& host) REQUIRES(ctrl_run_mutex);
// The entry of the blank-separated list equal to language, otherwise the
// list's first entry; an empty list leaves language as it is.
void choose_language(const str& list, str& language);
