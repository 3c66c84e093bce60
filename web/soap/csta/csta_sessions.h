// CSTA application sessions: StartApplicationSession with the account's web
// password, ResetApplicationSessionTimer, StopApplicationSession, the
// session of a trusted peer (setting csta_trusted_ip) and the end of a
// session with its monitors. A CSTA session is an entry of http_sessions of
// type user that carries the variable "tcp_socket"; it acts for one
// account. Control half: the main loop's requests and the expiry timers,
// both under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class session;
struct csta_request;

void csta_start_application_session(csta_request& request) REQUIRES(ctrl_run_mutex);
void csta_reset_application_session_timer(csta_request& request) REQUIRES(ctrl_run_mutex);
void csta_stop_application_session(csta_request& request) REQUIRES(ctrl_run_mutex);
// A session without login for the account the trusted peer's entry names;
// nothing when it names no account. Sends nothing.
void csta_open_trusted_session(const str& user, const str& domain, http_request& connection)
    REQUIRES(ctrl_run_mutex);
// Ends a CSTA session and every monitor it holds; a web session of that id
// stays.
void csta_remove_session(const str& session_id) REQUIRES(ctrl_run_mutex);

// The longest session: setting web_timeout, 60 when not positive.
int csta_max_session_seconds() REQUIRES(ctrl_run_mutex);
// The duration granted for a requested text: the maximum when empty,
// otherwise the number read (0 without digits), lowered to the maximum.
int csta_session_seconds(const str& requested) REQUIRES(ctrl_run_mutex);

// The three positive answers (unframed).
str csta_start_application_session_response(const str& session_id, const str& protocol_version,
                                            const str& duration);
str csta_reset_application_session_timer_response(const str& duration);
str csta_stop_application_session_response();

// Who a session may reach. A session acts for its own account only, a
// domain administrator's for every account of its domain; a session sees
// (reads the state of) the accounts of its own domain. No session reaches
// nothing.
bool csta_may_act_on(const session* requester, int account) REQUIRES(ctrl_run_mutex);
bool csta_may_see(const session* requester, int account) REQUIRES(ctrl_run_mutex);

// A session id as the log shows it: its first characters only, since the
// id is the key to the session.
str csta_logged_session(const str& session_id);

