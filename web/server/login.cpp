// Sessions at login, their renewal and the login-name lookup.
#include "web/server/login.h"

#include <deque>

#include "db/schema.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/language.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/settings.h"
#include "web/server/connection.h"
#include "web/server/session.h"

namespace {

constexpr int default_session_seconds = 3600;
// Names this short are extensions of the domain the request was sent to.
constexpr int shortest_number_name = 6;

// Visitors' ids in the order they were made; entries whose session has ended
// meanwhile are dropped when they reach the front.
std::deque<str>& visitor_ids = *new std::deque<str>;

int session_seconds()
{
    const int seconds = ctrl_read_registry(setting::session_timeout).to_int();
    return seconds < 1 ? default_session_seconds : seconds;
}

void arm_expiry(session& target, const str& id, int seconds)
{
    target.expiry.callback(http_thread_queue, rtimestamp::s2ticks(seconds), callback_argument(session_expired, id));
}

void end_visitor_session(const str& id)
{
    const auto found = http_sessions.find(id);
    if (found != http_sessions.end() && found->second.type == session::not_logged_in) http_sessions.erase(found);
}

}  // namespace

void choose_language(const str& list, str& language)
{
    const str blanks(" \t\r\n");
    const str first = list.word(0, blanks);
    if (first.empty()) return;
    for (int i = 0;; i++) {
        const str entry = list.word(i, blanks);
        if (entry.empty()) break;
        if (entry == language) return;
    }
    language = first;
}

str start_session(http_request& connection, session& logged_in)
{
    const str id = new_session_id();
    str language = logged_in.variables[str("lang")];
    choose_language(ctrl_read_registry(setting::languages_web), language);
    logged_in.variables[str("lang")] = language;
    arm_expiry(logged_in, id, session_seconds());
    logged_in.variables[str("ipadr")] = ip_to_text(connection.conn.get_peer().address, true);
    if (!connection.session_id.empty()) end_visitor_session(connection.session_id);
    http_sessions[id] = logged_in;
    // The stored copy carries the expiry; the caller's object must not end
    // the session on its own schedule while it lives on.
    logged_in.expiry.clear();
    connection.set_session(id);
    return id;
}

str start_visitor_session(http_request& connection)
{
    while (int(visitor_ids.size()) >= max_visitor_sessions) {
        end_visitor_session(visitor_ids.front());
        visitor_ids.pop_front();
    }
    const str id = new_session_id();
    session& visitor = http_sessions[id];
    str language = get_system_web_language();
    choose_language(ctrl_read_registry(setting::languages_web), language);
    visitor.variables[str("lang")] = language;
    visitor.variables[str("ipadr")] = ip_to_text(connection.conn.get_peer().address, true);
    arm_expiry(visitor, id, visitor_session_seconds);
    visitor_ids.push_back(id);
    connection.set_session(id);
    return id;
}

str setup_admin_session(http_request& connection, session& admin_session, const str& language, int admin_row)
{
    authentication_result(rtimestamp::now(), connection.conn.get_peer(), 0, bw_transport::control, str());
    admin_session.type = admin_row != 0 ? session::system_admin : session::super_admin;
    admin_session.admin = admin_row;
    str chosen = language.empty() ? get_system_web_language() : language;
    choose_language(ctrl_read_registry(setting::languages_web), chosen);
    admin_session.variables[str("lang")] = chosen;
    return admin_session.variable("reg_link");
}

void refresh_session(const str& id)
{
    refresh_session_timer(id, id);
}

void refresh_session_timer(const str& id, const str& callback_key)
{
    const auto found = http_sessions.find(id);
    if (found == http_sessions.end()) return;
    session& target = found->second;
    int seconds = session_seconds();
    if (target.min_lifetime > seconds) seconds = target.min_lifetime;
    if (target.type == session::not_logged_in) seconds = visitor_session_seconds;
    arm_expiry(target, callback_key, seconds);
}

str find_user_by_number(const str& name, const str& host)
{
    // An address already, or nothing to look up.
    if (name.empty() || name.contains('@')) return name;
    const str fallback = str::sprintf("%s@%s", str::make_arg(name), str::make_arg(host));
    if (name.length() < shortest_number_name) return fallback;
    std::list<int> domain_ids;
    domains.list_rows(domain_ids);
    domain_ids.sort();
    for (int domain : domain_ids) {
        const str number = normalize_phone_number(domain, name);
        if (number.empty() || number[0] != '+') continue;
        const int account = find_account(domain, number);
        if (account > 0) return account_address(account);
    }
    return fallback;
}
