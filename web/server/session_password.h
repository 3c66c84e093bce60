// The password a web session signed in with. At sign-in the session keeps a
// keyed digest of its owner's stored secret (an account's web password, an
// administrator's password, the super administrator's); every request that
// binds the session compares it with the digest of what is stored now, so a
// change of that password over any face (pages, REST, SOAP, JSON, imports,
// a restore) ends every session opened with the old one without the face
// knowing of sessions. The session whose own request made the change takes
// the new digest. Also the bounds of a session's life since its sign-in,
// and the proof of the current password a user's own change asks for.
// ctrl_run_mutex held.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class session;

// The digest of the stored secret of the session's owner as it is now;
// empty for a session opened without a password (a visitor, a trusted CSTA
// peer, a script's one request). The digest is keyed with a secret of this
// process, so the session never holds the password nor a hash a guesser
// could test words against.
str current_password_stamp(const session& web_session) REQUIRES(ctrl_run_mutex);
// The session takes the digest of its owner's secret now: at sign-in, and
// after a request of its own (which may have changed that secret).
void stamp_session_password(session& web_session) REQUIRES(ctrl_run_mutex);
// The session's owner still has the secret it signed in with.
bool session_password_holds(const session& web_session) REQUIRES(ctrl_run_mutex);

// A session lives at most this long after its sign-in, however often it is
// used and whatever "keep me signed in" (setting cookie_duration) asks: a
// user's a week, so a phone's or desk browser kept signed in asks for the
// password once a week; an administrator's, who can change every account of
// a domain, a working day. A cookie that was copied is worth no more than
// that, and nothing at all once the password changes.
constexpr int32_t longest_user_session_seconds = 7 * 24 * 3600;
constexpr int32_t longest_admin_session_seconds = 12 * 3600;
int32_t longest_session_seconds(const session& web_session);
// The seconds the signed-in session has left of that bound (0 when none);
// a visitor's has no such bound and gets the longest a renewal gives.
int32_t session_seconds_left(const session& web_session);
// A signed-in session is still its owner's: the password holds and the
// bound has not passed.
bool session_still_valid(const session& web_session) REQUIRES(ctrl_run_mutex);
// Ends the session of that id (logged, its WebSocket connections closed)
// when it is no longer valid; true when it ended. Every binding of a
// session (a request, a WebSocket frame, a WebSocket's keep-alive) asks,
// and first ends every other session whose password changed since the last
// look (end_sessions_of_changed_passwords).
bool end_stale_session(const str& id) REQUIRES(ctrl_run_mutex);
// Ends every signed-in session whose owner's secret is no longer the one it
// signed in with, once any stored secret may have changed since the last
// look (a web password, an administrator's password, the super
// administrator's, an account removed): a session left unused while its
// password changed is gone at the change, so that setting the old password
// back (a reset and back, an older archive restored) revives nothing. The
// session of the request being handled is left to take the new digest when
// its request ends (stamp_session_password). Cheap while nothing changed.
void end_sessions_of_changed_passwords() REQUIRES(ctrl_run_mutex);
// The session whose request is being handled (empty between requests): its
// own change of its password does not end it.
void set_session_in_request(const str& id) REQUIRES(ctrl_run_mutex);
// Why the session of that id was ended by end_stale_session: "password"
// when its owner's password changed, "time" when its longest life passed;
// empty for any other id. The last few hundred ends are remembered, so
// that the sign-in page the browser is sent to can say why.
str ended_session_reason(const str& id) REQUIRES(ctrl_run_mutex);

// The field that carries the current web password with a user's change of
// his own ("current_web_pass" in a form, a REST body or a settings list).
constexpr const char* current_password_field = "current_web_pass";
// A change of the account's web password to value by the connection's
// session: refused ("the current password is wrong") when the session is
// the account's own user's, the value differs from the stored one and
// current is not the stored password. A copied session so cannot take the
// account from its owner. A wrong or missing current password counts as a
// failed sign-in of the account (and is held back like one); an
// administrator's change asks for none.
str own_password_change_refusal(http_request& connection, int account, const str& value, const str& current)
    REQUIRES(ctrl_run_mutex);
