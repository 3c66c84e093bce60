// The digest of the password a session signed in with, its check, the
// bound of a session's life and the proof a user's own change of password
// asks for.
#include "web/server/session_password.h"

#include <deque>
#include <map>
#include <utility>
#include <vector>

#include "core/text/random.h"
#include "crypto/constant_time.h"
#include "crypto/hmac.h"
#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "runtime/clock/timestamp.h"
#include "runtime/settings/settings.h"
#include "web/server/connection.h"
#include "web/server/login.h"
#include "web/server/session.h"

namespace {

// Drawn once per process: a digest kept in a session says nothing of the
// password to whoever reads the process's memory or a core file later.
const str& stamp_key()
{
    static const str& key = *new str(random_bytes(32));
    return key;
}

// The account whose web password a user's session signed in with.
int signed_in_account(const session& web_session)
{
    return web_session.password_row != 0 ? web_session.password_row : web_session.variable("login_id").to_int();
}

}  // namespace

str current_password_stamp(const session& web_session)
{
    const char* kind = "";
    int row = 0;
    str secret;
    switch (web_session.type) {
    case session::user:
        row = signed_in_account(web_session);
        if (row == 0) return str();
        kind = "u";
        // A deleted account, or one that is no longer an extension, has no
        // password to match.
        if (is_extension(row)) secret = get_extension_value(row, extensions_col::web_pass);
        break;
    case session::system_admin:
    case session::domain_admin:
        row = web_session.type == session::system_admin ? web_session.admin : web_session.password_row;
        if (row == 0) return str();
        kind = "a";
        if (admins.exists(row)) secret = admins.get(row, admins_col::password);
        break;
    case session::super_admin:
        kind = "s";
        secret = ctrl_read_registry(setting::pw_pass);
        break;
    case session::not_logged_in:
        return str();
    }
    return hmac_sha256(stamp_key(), str(kind) + str(row, 1) + str(":") + secret);
}

void stamp_session_password(session& web_session)
{
    web_session.password_stamp = current_password_stamp(web_session);
}

bool session_password_holds(const session& web_session)
{
    if (web_session.password_stamp.empty()) return true;
    return equal_constant_time(web_session.password_stamp, current_password_stamp(web_session));
}

int32_t longest_session_seconds(const session& web_session)
{
    return web_session.type == session::user ? longest_user_session_seconds : longest_admin_session_seconds;
}

int32_t session_seconds_left(const session& web_session)
{
    const int32_t longest = longest_session_seconds(web_session);
    if (web_session.signed_in.empty()) return longest;
    const int64_t left = rtimestamp::s2ticks(longest) - rtimestamp::now().ns_since(web_session.signed_in);
    return left <= 0 ? 0 : int32_t((left + rtimestamp::s2ticks(1) - 1) / rtimestamp::s2ticks(1));
}

bool session_still_valid(const session& web_session)
{
    if (web_session.type == session::not_logged_in) return true;
    return session_password_holds(web_session) && session_seconds_left(web_session) > 0;
}

namespace {

// The sessions end_stale_session ended, newest last, with why; bounded, and
// filled only by sessions that were signed in.
constexpr size_t remembered_ends = 256;
std::deque<std::pair<str, str>>& ended_sessions()
{
    static std::deque<std::pair<str, str>> ended;
    return ended;
}

// The name the log gives a session: the one it signed in with, or for a
// system administrator's session, which keeps none, his login name.
str logged_session_name(const session& web_session) REQUIRES(ctrl_run_mutex)
{
    const str name = web_session.variable("login_name");
    if (!name.empty()) return name;
    if (web_session.type == session::super_admin)
        return str::sprintf("[%s]", str::make_arg(ctrl_read_registry(setting::pw_user)));
    if (web_session.type == session::system_admin && web_session.admin != 0 && admins.exists(web_session.admin))
        return str::sprintf("[%s]", str::make_arg(admins.get(web_session.admin, admins_col::name)));
    return str("without a name");
}

// logged: the log says so here; false where the caller tells a whole
// sweep's ends at once.
void end_session(const str& id, const session& ended, bool logged = true) REQUIRES(ctrl_run_mutex)
{
    // The argument may be the key of the entry that goes.
    const str key = id;
    std::deque<std::pair<str, str>>& ended_list = ended_sessions();
    ended_list.emplace_back(key, str(session_password_holds(ended) ? "time" : "password"));
    if (ended_list.size() > remembered_ends) ended_list.pop_front();
    if (logged)
        log_web(4, ended.variable("domain").to_int(),
                str::sprintf("Session of %s ended: its password changed or its longest life since the sign-in passed",
                             str::make_arg(logged_session_name(ended))));
    session_expired(key);
}

// What the stored secrets were at the last look: the counts of changes of
// the columns the digests read, and the super administrator's password.
struct secrets_mark {
    uint64_t web_passwords = 0;
    uint64_t accounts = 0;
    uint64_t administrators = 0;
    str master;
    bool operator==(const secrets_mark&) const = default;
};

secrets_mark current_secrets_mark() REQUIRES(ctrl_run_mutex)
{
    secrets_mark mark;
    mark.web_passwords = table_access::whole(extensions).changes(str("web_pass"));
    mark.accounts = table_access::whole(users).changes(str("type"));
    mark.administrators = table_access::whole(admins).changes(str("password"));
    mark.master = ctrl_read_registry(setting::pw_pass);
    return mark;
}

secrets_mark& last_secrets_mark()
{
    static secrets_mark& mark = *new secrets_mark();
    return mark;
}

str& session_in_request()
{
    static str& id = *new str();
    return id;
}

}  // namespace

void set_session_in_request(const str& id)
{
    session_in_request() = id;
}

void end_sessions_of_changed_passwords()
{
    const secrets_mark now = current_secrets_mark();
    if (now == last_secrets_mark()) return;
    last_secrets_mark() = now;
    std::vector<str> stale;
    for (const auto& [id, web_session] : http_sessions)
        if (id != session_in_request() && !session_password_holds(web_session)) stale.push_back(id);
    // One change of a password ends all the sessions it opened: the log
    // tells them once for each name (and domain), with their number.
    std::map<std::pair<str, int>, int> ended_by_name;
    for (const str& id : stale) {
        const auto found = http_sessions.find(id);
        if (found == http_sessions.end()) continue;
        ended_by_name[{logged_session_name(found->second), found->second.variable("domain").to_int()}]++;
        end_session(id, found->second, false);
    }
    for (const auto& [who, count] : ended_by_name) {
        const str text = count == 1 ? str::sprintf("Session of %s ended: its password changed",
                                                   str::make_arg(who.first))
                                    : str::sprintf("%d sessions of %s ended: their password changed",
                                                   str::make_arg(count), str::make_arg(who.first));
        log_web(4, who.second, text);
    }
}

bool end_stale_session(const str& id)
{
    end_sessions_of_changed_passwords();
    const auto found = http_sessions.find(id);
    if (found == http_sessions.end() || session_still_valid(found->second)) return false;
    end_session(id, found->second);
    return true;
}

str ended_session_reason(const str& id)
{
    if (id.empty()) return str();
    for (const auto& [key, reason] : ended_sessions())
        if (key == id) return reason;
    return str();
}

str own_password_change_refusal(http_request& connection, int account, const str& value, const str& current)
{
    if (!session_exists(connection.session_id)) return str();
    const session& bound = get_session(connection.session_id);
    // An administrator resets a password without knowing it; a script's
    // one request proved the password in that request.
    if (bound.type != session::user || bound.password_stamp.empty() || !is_extension(account)) return str();
    const str stored = get_extension_value(account, extensions_col::web_pass);
    if (value == stored) return str();
    // Signed in with a temporary password (used once), the user must set a
    // new one and knows no other.
    if (get_extension_value(account, extensions_col::web_recover) == "true") return str();
    const str key = account_address(account).to_lower();
    const int domain = account_domain(account);
    if (login_held(connection, key) || stored.empty() || !equal_constant_time(stored, current)) {
        log_web(4, domain,
                str::sprintf("A change of the web password of %s without its current password was refused",
                             str::make_arg(account_address(account))));
        count_failed_login(connection, key, domain);
        return str("the current password is wrong");
    }
    count_right_login(connection, key);
    return str();
}
