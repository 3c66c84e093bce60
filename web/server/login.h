// Logins: a session set up at login and stored under a new random id, bound
// to the connection; its renewal while it is used; an administrator's
// session; the login name turned into an account address; and the short
// sessions of visitors who have not logged in. ctrl_run_mutex held.
#pragma once

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class session;
struct routed_request;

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

// A parameter of the request being routed; empty when not sent.
str request_parameter(const http_request& connection, const char* name);
// The host the request's Host header names, without a port (an IPv6
// address keeps its brackets, which no domain name has).
str request_host(const http_request& connection);

// The Set-Cookie value that hands the browser a session id: sent back to
// every path of this server only, out of reach of scripts, never on a
// request another site starts, and over TLS only on TLS.
str session_cookie_value(const http_request& connection, const str& id);
// Each login draws a new anti-forgery token into the session variable
// "token"; forms and requests that start calls or recordings send it back
// as the parameter "token" (or the header "X-Token"), which a page of
// another site cannot know.
constexpr int session_token_length = 20;
void issue_session_token(session& web_session);
bool request_token_matches(const http_request& connection, const session& web_session);
// A parameter that came in the request's url-encoded POST body. Passwords
// are taken from there only: a URL ends up in logs, proxies and the
// browser's history.
bool sent_in_body(const routed_request& request, const char* name);
// A failed login of any kind: the failure weight of the address (by the
// Host header) is counted and the answer held back 5 seconds.
void count_failed_login(http_request& connection) REQUIRES(ctrl_run_mutex);

// The login guard (runtime/net/login_guard.h) on the web faces. The name a
// login name typed at this Host counts under: the super and system
// administrators by their name, a domain's administrator and an account by
// the domain they belong to (an alias or a number counts as the account it
// names, whatever Host was sent), a name that names nobody as typed.
str login_guard_key(const str& name, const str& host) REQUIRES(ctrl_run_mutex);
// True while the guard shuts the name's account to the connection's peer:
// the face then answers as for a wrong secret, right or wrong, and counts
// it with count_failed_login below. While the account is held for others,
// the answer, right or wrong, is held back login_hold_delay_seconds.
bool login_held(http_request& connection, const str& key) REQUIRES(ctrl_run_mutex);
// A failed login of a named account: counted by the guard under the key
// (which may start a hold of the account, told to the domain's
// administrators) and as above.
void count_failed_login(http_request& connection, const str& key, int domain) REQUIRES(ctrl_run_mutex);
// A wrong secret counted by the guard alone, for faces that hold their
// answer back themselves.
void count_login_guess(const http_request& connection, const str& key, int domain);
// A login that passed: the guard starts the account's count again.
void count_right_login(const http_request& connection, const str& key);
// Where a login goes on to: a local path of this server (a leading '/'
// added), or the fallback for anything that could lead elsewhere (another
// host, a scheme, a header break) or is empty.
str local_redirect_target(const str& target, const str& fallback);

// Logs the session out: its type becomes "not logged in" and of its
// variables only "lang" and "wrong_password" stay.
void log_out(session& web_session);
// The page a logged-in session starts from ("/reg_index.htm",
// "/dom_index.htm" or "/usr_index.htm" by its type); the login page the
// browser signs in at again once it is logged out ("/phone_login.htm" for a
// phone's browser or a session that signed in there, else "/welcome.htm").
str landing_page_of(const session& web_session);
str login_page_after(const http_request& connection, const session& web_session);
// A logged-in session's request for a login page. Signing out is a POST of
// the pages' sign-out form with the session's token: the session is logged
// out, its WebSocket connections end and the browser is sent to its login
// page. A link, an image or a page of another site can make the browser
// GET any address with the session's cookie, so a GET signs nobody out: it
// is sent to the session's landing page, where it is still signed in. A
// POST without the token is refused.
void sign_out_request(http_request& connection, const routed_request& request) REQUIRES(ctrl_run_mutex);
// A login carried in the parameters "page", "username" and "password" (the
// password in the POST body) of a system administrator at the domain the
// Host names: true when it succeeded and the page was answered; otherwise
// the router goes on, and the failure of a request that is not logged in is
// counted.
bool parameter_login(http_request& connection, const routed_request& request) REQUIRES(ctrl_run_mutex);
// The login form of a session that is not logged in: the super and system
// administrators, domain administrators and users. A success moves the
// session to a new id and redirects to its landing page; a failure serves
// "welcome.htm" again, late.
void form_login(http_request& connection, const routed_request& request) REQUIRES(ctrl_run_mutex);
