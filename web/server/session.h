// Web sessions: the server-side state of one login to the web interface, the
// REST API, the SOAP interface or a CSTA client, kept installation-wide in
// http_sessions under a random id. A web-family connection is bound to at
// most one session by holding its id. Everything here runs in the control
// half with ctrl_run_mutex held (the main loop's requests and the control
// timer thread's expiry callbacks); the table has no lock of its own.
#pragma once
#include <cstdint>
#include <map>

#include "core/string/str.h"
#include "db/column_rules.h"
#include "pbx/accounts/account_requester.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/timer/timeout.h"

class session {
public:
    enum session_t : int32_t {
        super_admin = 0,
        system_admin = 1,
        domain_admin = 2,
        user = 3,
        not_logged_in = 4,
    };

    session() = default;
    // The pending expiry leaves its queue with the timeout.
    ~session() = default;
    // Copies the fields; the expiry is copied as a timer: the target's own
    // entry is cancelled and, when the source's is pending, the target's is
    // armed for the same due time with the same callback.
    session(const session& other) = default;
    session& operator=(const session& other) = default;

    // Back to a new session's state, the expiry cancelled.
    void clear();
    // Super and system administrators.
    static bool is_admin(session_t type) { return type == super_admin || type == system_admin; }

    // The variable's value, empty when the session has none (not added).
    str variable(const char* name) const;
    // The session's rights as the accounts unit takes them.
    account_requester requester() const;
    // The session's role as the column rules take it (db/column_rules.h).
    writer_role role() const;

    session_t type = not_logged_in;
    // The "admins" row an administrator logged in with; 0 for the built-in
    // super administrator and every other session.
    int32_t admin = 0;
    // The page the session's last request asked for.
    str page;
    // Named texts that pages, forms and handlers read and write.
    std::map<str, str> variables;
    // The parameters of the session's previous request.
    std::map<str, str> params;
    timeout expiry;
    // The shortest lifetime a renewal arms the expiry for; 0 normally.
    int32_t min_lifetime = 0;
    // The row whose password the session signed in with: the account for a
    // user, the "admins" row for an administrator; 0 for the built-in super
    // administrator (setting pw_pass) and for sessions opened without one.
    int32_t password_row = 0;
    // The keyed digest of that password at sign-in (session_password.h);
    // empty for a session opened without a password.
    str password_stamp;
    // When the session signed in; empty for a visitor's.
    rtimestamp signed_in;
};

// Every session by id.
extern std::map<str, session>& http_sessions;

// Length of a session id; ids are drawn from [0-9a-z] by the kernel's
// generator, so an id cannot be guessed from earlier ones.
constexpr int session_id_length = 20;
str new_session_id();

bool session_exists(const str& id) REQUIRES(ctrl_run_mutex);
// The stored session; for an unknown id the spare session, cleared first,
// so that nothing a caller writes into it outlives the next miss.
session& get_session(const str& id) REQUIRES(ctrl_run_mutex);
int get_session_count() REQUIRES(ctrl_run_mutex);
bool is_admin_session(const str& id) REQUIRES(ctrl_run_mutex);
// Super, system and domain administrators.
bool is_domain_admin_session(const str& id) REQUIRES(ctrl_run_mutex);
// The domain the session works in: its variable "domain", unless the super
// administrator has hidden that domain from the session since it was
// chosen. The session then leaves the domain (its "domain" and "id" are
// cleared, left is set) and 0 comes back, so that no page, form or REST
// request of the session reaches the hidden domain.
int session_domain_in_reach(session& current, bool& left) REQUIRES(ctrl_run_mutex);
// The expiry callback: logs the removal and erases the session.
void session_expired(const str& id) REQUIRES(ctrl_run_mutex);

