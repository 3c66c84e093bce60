// Sessions at login, their renewal and the login-name lookup.
#include "web/server/login.h"

#include <algorithm>
#include <deque>
#include <map>

#include "core/text/query_string.h"
#include "core/text/random.h"
#include "crypto/constant_time.h"
#include "crypto/md5.h"
#include "db/schema.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registration_duties.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/language.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/login_guard.h"
#include "runtime/log/syslog.h"
#include "runtime/settings/settings.h"
#include "web/server/connection.h"
#include "web/server/page_serving.h"
#include "web/server/request_guards.h"
#include "web/server/router.h"
#include "web/server/session.h"
#include "web/server/session_language.h"
#include "web/server/session_password.h"
#include "web/server/websocket_connections.h"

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

// A failed login costs its sender this long before the answer comes.
constexpr int failed_login_hold_seconds = 5;

void end_visitor_session(const str& id)
{
    const auto found = http_sessions.find(id);
    if (found != http_sessions.end() && found->second.type == session::not_logged_in) http_sessions.erase(found);
}

}  // namespace

str start_session(http_request& connection, session& logged_in)
{
    const str id = new_session_id();
    str language = logged_in.variables[str("lang")];
    choose_language(ctrl_read_registry(setting::languages_web), language);
    logged_in.variables[str("lang")] = language;
    arm_expiry(logged_in, id, session_seconds());
    logged_in.variables[str("ipadr")] = ip_to_text(connection.conn.get_peer().address, true);
    // The password and the time it signed in with bound the session's life.
    logged_in.signed_in = rtimestamp::now();
    stamp_session_password(logged_in);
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
    // However it is used, a signed-in session ends at its bound since the
    // sign-in.
    else seconds = std::min(seconds, int(session_seconds_left(target)));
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

namespace {

str parameter(const http_request& connection, const char* name)
{
    return request_parameter(connection, name);
}

bool has_parameter(const http_request& connection, const char* name)
{
    return connection.args.find(str(name)) != connection.args.end();
}

str peer_ip_text(const http_request& connection)
{
    return ip_to_text(connection.conn.get_peer().address, true);
}

void report_login_success(http_request& connection) REQUIRES(ctrl_run_mutex)
{
    authentication_result(rtimestamp::now(), connection.conn.get_peer(), 0, bw_transport::control, str());
}

void report_login_failure(http_request& connection) REQUIRES(ctrl_run_mutex)
{
    authentication_result(rtimestamp::now(), connection.conn.get_peer(), get_dos_score(request_host(connection)),
                          bw_transport::control, str());
}

// The secret typed in the form and its stored value: a stored value that
// is empty admits nobody.
bool password_matches(const str& stored, const str& typed)
{
    return !stored.empty() && equal_constant_time(stored, typed);
}

// A name's part before and after its first '@'.
str user_part(const str& address)
{
    const int at = address.find("@");
    return at < 0 ? address : address.leftstr(at);
}

str domain_part(const str& address)
{
    const int at = address.find("@");
    return at < 0 ? str() : address.midstr(at + 1);
}

void log_login(const str& text) REQUIRES(ctrl_run_mutex)
{
    write_syslog(text);
    log_web(0, 0, text);
}

// The session leaves the id it had before the login (which a page of
// another site may have planted) for a new one whose cookie goes out with
// the answer.
void move_to_new_id(http_request& connection, session& logged_in) REQUIRES(ctrl_run_mutex)
{
    session moved = logged_in;
    // A visitor's session started by this very POST had its cookie queued;
    // the answer hands out the new id alone.
    const str old_cookie = session_cookie_value(connection, connection.session_id);
    if (connection.set_cookies.made()) connection.set_cookies.get().remove(old_cookie);
    http_sessions.erase(connection.session_id);
    connection.session_id.clear();
    issue_session_token(moved);
    const str id = start_session(connection, moved);
    connection.set_cookies.push_back(session_cookie_value(connection, id));
}

// Phone-number login: the digits typed, behind "+1", as an alias of an
// enabled account stand for the extension typed beside them in that
// account's domain.
str phone_number_login(const str& typed, const str& extension) REQUIRES(ctrl_run_mutex)
{
    str number("+1");
    for (int i = 0; i < typed.length(); i++)
        if (typed[i] >= '0' && typed[i] <= '9') number += typed[i];
    const int alias = user_alias.find(user_alias_col::name, number);
    const int account = alias == 0 ? 0 : user_alias.get(alias, user_alias_col::user).to_int();
    if (account == 0 || users.get(account, users_col::disabled) == "true") return typed;
    return str::sprintf("%s@%s", str::make_arg(extension), str::make_arg(domain_name(account_domain(account))));
}

// The landing page of each kind of login when the form named none.
constexpr const char* admin_landing_page = "reg_index.htm";
constexpr const char* domain_admin_landing_page = "dom_index.htm";
constexpr const char* user_landing_page = "usr_index.htm";
// The login page for phones' browsers; a session that signed in there
// returns to it when it signs out.
constexpr const char* phone_login_page = "phone_login.htm";

}  // namespace

str request_parameter(const http_request& connection, const char* name)
{
    const auto found = connection.args.find(str(name));
    return found == connection.args.end() ? str() : found->second;
}

str request_host(const http_request& connection)
{
    const str host = str::find_header_value(connection.headers, str("Host"), ':', whitespace_str);
    if (!host.empty() && host[0] == '[') return host.field(0, ']') + str("]");
    return host.field(0, ':');
}

str session_cookie_value(const http_request& connection, const str& id)
{
    return str::sprintf("session=%s; Path=/; HttpOnly; SameSite=Strict%S", str::make_arg(id),
                        str::make_arg(connection.is_tls ? "; Secure" : ""));
}

void issue_session_token(session& web_session)
{
    web_session.variables[str("token")] = random_string(session_token_length);
}

bool request_token_matches(const http_request& connection, const session& web_session)
{
    const str expected = web_session.variable("token");
    if (expected.empty()) return false;
    str given = parameter(connection, "token");
    if (given.empty()) given = str::find_header_value(connection.headers, str("X-Token"), ':', whitespace_str);
    return equal_constant_time(expected, given);
}

bool sent_in_body(const routed_request& request, const char* name)
{
    if (request.method != "POST" || request.content_type != "application/x-www-form-urlencoded") return false;
    std::map<str, str> form;
    parse_query_string(request.body, form);
    return form.find(str(name)) != form.end();
}

void count_failed_login(http_request& connection)
{
    report_login_failure(connection);
    slowdown(connection, failed_login_hold_seconds);
}

str login_guard_key(const str& name, const str& host)
{
    const str typed = name.trim(whitespace_str);
    if (typed.empty()) return str();
    if (!typed.contains('@') &&
        (typed == ctrl_read_registry(setting::pw_user) || admins.find(admins_col::name, typed, admins_col::domain, str()) != 0))
        return login_account_key(typed, str());
    const str qualified = find_user_by_number(typed, host);
    const str user = user_part(qualified);
    const int domain = find_domain(domain_part(qualified).to_lower());
    if (domain == 0) return login_account_key(user, domain_part(qualified));
    if (admins.find(admins_col::name, user, admins_col::domain, str(domain, 1)) != 0)
        return login_account_key(str("admin ") + user, domain_name(domain));
    const int account = find_account(domain, user);
    if (account != 0) return account_address(account).to_lower();
    return login_account_key(user, domain_name(domain));
}

namespace {

login_attempt web_login_attempt(const http_request& connection, const str& key, int domain)
{
    login_attempt attempt;
    attempt.account = key;
    attempt.domain = domain;
    attempt.source = connection.conn.get_peer();
    // Every web face can hold its answer back (slowdown).
    attempt.answer_delayed = true;
    return attempt;
}

}  // namespace

bool login_held(http_request& connection, const str& key)
{
    const login_gate gate = login_gate_of(web_login_attempt(connection, key, 0));
    // Held back before the secret is looked at, so that a right one goes out
    // no sooner than a wrong one would.
    if (gate == login_gate::slowed) slowdown(connection, login_hold_delay_seconds);
    return gate == login_gate::closed;
}

void count_login_guess(const http_request& connection, const str& key, int domain)
{
    login_admitted(web_login_attempt(connection, key, domain), false);
}

void count_failed_login(http_request& connection, const str& key, int domain)
{
    count_login_guess(connection, key, domain);
    count_failed_login(connection);
}

void count_right_login(const http_request& connection, const str& key)
{
    login_admitted(web_login_attempt(connection, key, 0), true);
}

str local_redirect_target(const str& target, const str& fallback)
{
    const str path = target.trim(whitespace_str);
    const str fallback_path = str("/") + fallback;
    if (path.empty()) return fallback_path;
    // Browsers drop tabs and line breaks from a location and read a
    // backslash as a slash, so "/\t/host" and "/\\host" are "//host", another
    // host; no plain path of ours holds either. A control byte could also
    // break the header.
    for (int i = 0; i < path.length(); i++) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c < 0x20 || c == 0x7f || c == '\\') return fallback_path;
    }
    if (path.length() >= 2 && path[0] == '/' && path[1] == '/') return fallback_path;
    // A scheme ("javascript:", "https:") before the first '/', '?' or '#'
    // names a place of its own.
    for (int i = 0; i < path.length(); i++) {
        if (path[i] == '/' || path[i] == '?' || path[i] == '#') break;
        if (path[i] == ':') return fallback_path;
    }
    return path[0] == '/' ? path : str("/") + path;
}

str landing_page_of(const session& web_session)
{
    const char* page = session::is_admin(web_session.type)              ? admin_landing_page
                       : web_session.type == session::domain_admin ? domain_admin_landing_page
                                                                    : user_landing_page;
    return str("/") + page;
}

str login_page_after(const http_request& connection, const session& web_session)
{
    const bool phone =
        is_mobile_user_agent(connection.user_agent) || web_session.variable("login_page") == phone_login_page;
    return str("/") + (phone ? phone_login_page : "welcome.htm");
}

void sign_out_request(http_request& connection, const routed_request& request)
{
    session& current = get_session(connection.session_id);
    if (request.method != "POST") {
        connection.send_redirect(landing_page_of(current));
    } else if (!request_token_matches(connection, current)) {
        log_web(4, connection.domain, str("Sign-out without the session's token refused"));
        connection.send_error_page(str("403 Forbidden"), str("The form did not come from this session"), str());
    } else {
        const str target = login_page_after(connection, current);
        log_out(current);
        close_websockets_of_session(connection.session_id);
        connection.send_redirect(target);
    }
    connection.set_session(str());
}

void log_out(session& web_session)
{
    const str language = web_session.variable("lang");
    const str wrong_password = web_session.variable("wrong_password");
    web_session.variables.clear();
    web_session.variables[str("lang")] = language;
    web_session.variables[str("wrong_password")] = wrong_password;
    web_session.type = session::not_logged_in;
    web_session.admin = 0;
    web_session.password_row = 0;
    web_session.password_stamp.clear();
    web_session.signed_in.clear();
}

bool parameter_login(http_request& connection, const routed_request& request)
{
    const str username = parameter(connection, "username");
    const str password = parameter(connection, "password");
    const int row = username.empty() ? 0 : admins.find(admins_col::name, username, admins_col::domain, str());
    const int domain = find_domain(request_host(connection));
    const str guard_key = login_guard_key(username, request_host(connection));
    const bool held = !username.empty() && login_held(connection, guard_key);
    if (held || !sent_in_body(request, "password") || row == 0 ||
        !password_matches(admins.get(row, admins_col::password), password) || domain == 0 || !domains.exists(domain)) {
        // A logged-in session's form may carry fields of these names; it
        // makes no login attempt unless it names an administrator, so that a
        // logged-in user cannot guess administrators' passwords uncounted.
        if (row != 0 || !session_exists(connection.session_id) ||
            get_session(connection.session_id).type == session::not_logged_in)
            count_failed_login(connection, guard_key, 0);
        return false;
    }
    count_right_login(connection, guard_key);
    const int account = has_parameter(connection, "user") ? find_account(domain, parameter(connection, "user")) : 0;
    session fresh;
    fresh.variables[str("reg_link")] = parameter(connection, "page");
    const str language = has_parameter(connection, "lang") ? parameter(connection, "lang") : str("en");
    const str page = setup_admin_session(connection, fresh, language, row);
    const str account_text = account == 0 ? str() : str(account, 1);
    fresh.variables[str("id")] = account_text;
    fresh.variables[str("domain")] = str(domain, 1);
    fresh.variables[str("login_id")] = account_text;
    fresh.variables[str("login_domain")] = str(domain, 1);
    fresh.variables[str("login_name")] =
        str::sprintf("[%s@%s]", str::make_arg(username), str::make_arg(domain_name(domain)));
    fresh.variables[str("ip")] = ip_port_to_text(connection.conn.get_peer());
    issue_session_token(fresh);
    if (!connection.session_id.empty()) end_visitor_session(connection.session_id);
    connection.session_id.clear();
    const str id = start_session(connection, fresh);
    connection.user = 0;
    connection.domain = domain;
    connection.set_cookies.push_back(session_cookie_value(connection, id));
    connection.args.clear();
    serve_page(connection, page, get_if_modified_since(connection.headers), 0, 0);
    return true;
}

void form_login(http_request& connection, const routed_request& request)
{
    const str session_id = connection.session_id;
    session& current = get_session(session_id);
    const str host = request_host(connection);
    // A password in the URL is not taken: it would end up in logs and the
    // browser's history.
    const str password = sent_in_body(request, "login_password") ? parameter(connection, "login_password") : str();
    str account_name = parameter(connection, "login_account");
    const str language = parameter(connection, "lang");
    const str extension = parameter(connection, "login_extension");
    if (!extension.empty()) account_name = phone_number_login(account_name, extension);

    if (!parameter(connection, "login").empty()) {
        current.variables[str("login_account")] = account_name;
        for (const char* link : {"reg_link", "dom_link", "usr_link"})
            current.variables[str(link)] = parameter(connection, link);
        // Only the one known value is kept: the variable chooses a page.
        current.variables[str("login_page")] =
            parameter(connection, "login_page") == phone_login_page ? str(phone_login_page) : str();
    }
    current.variables[str("reg_prefix")] = str("reg_");
    current.variables[str("dom_prefix")] = str("dom_");
    current.variables[str("usr_prefix")] = str("usr_");

    str target;
    const str ip = peer_ip_text(connection);
    // While the guard holds the name's account or this peer, no secret is
    // looked at: right or wrong, the answer is the failure's.
    const str guard_key = login_guard_key(account_name, host);
    const bool held = !account_name.empty() && login_held(connection, guard_key);
    const str super_name = ctrl_read_registry(setting::pw_user);
    const str super_password = ctrl_read_registry(setting::pw_pass);
    bool admin_logged_in = false;
    bool super_logged_in = false;
    if (!held && !account_name.empty() && super_name == account_name &&
        password_matches(super_password, md5_hex(password))) {
        target = local_redirect_target(setup_admin_session(connection, current, language, 0), admin_landing_page);
        log_login(str::sprintf("Administrator logged in from IP address %s", str::make_arg(ip)));
        current.variables[str("ip")] = ip;
        super_logged_in = true;
    } else {
        const int row = account_name.empty() ? 0 : admins.find(admins_col::name, account_name, admins_col::domain, str());
        if (row != 0 && !held && password_matches(admins.get(row, admins_col::password), password)) {
            target = local_redirect_target(setup_admin_session(connection, current, language, row), admin_landing_page);
            log_login(str::sprintf("Administrator %s logged in from %s", str::make_arg(account_name),
                                   str::make_arg(ip)));
            current.variables[str("ip")] = ip;
            admin_logged_in = true;
        }
    }

    const str qualified = find_user_by_number(account_name, host);
    const int domain = super_logged_in || account_name.empty() ? 0 : find_domain(domain_part(qualified));
    const int admin_row =
        domain == 0 ? 0 : admins.find(admins_col::name, user_part(qualified), admins_col::domain, str(domain, 1));
    if (super_logged_in) {
        // The built-in administrator is no account of any domain.
    } else if (admin_logged_in || domain == 0 || admin_row == 0) {
        const int account = domain == 0 ? 0 : find_account(domain, user_part(qualified));
        if (account != 0 && is_extension(account)) {
            if (held || !password_matches(get_extension_value(account, extensions_col::web_pass), password)) {
                // An administrator's login stands; the guess at the
                // extension still counts.
                if (admin_logged_in) report_login_failure(connection);
            } else {
                report_login_success(connection);
                const str account_text(account, 1);
                const str domain_text(domain, 1);
                current.variables[str("name")] = account_text;
                current.variables[str("admin")] = str();
                current.variables[str("id")] = account_text;
                current.variables[str("domain")] = domain_text;
                current.variables[str("login_id")] = account_text;
                current.variables[str("login_domain")] = domain_text;
                current.variables[str("login_name")] = account_address(account);
                current.variables[str("ipadr")] = ip;
                current.variables[str("user")] = account_text;
                current.variables[str("location")] = users.get(account, users_col::location);
                connection.user = account;
                connection.domain = domain;
                current.type = session::user;
                current.admin = 0;
                current.password_row = account;
                str chosen = language.empty() ? get_user_web_language(account) : language;
                choose_language(ctrl_read_registry(setting::languages_web), chosen);
                current.variables[str("lang")] = chosen;
                target = str("/") + user_landing_page;
                if (registration_hooks.update_lastcall) registration_hooks.update_lastcall(account);
            }
        }
    } else {
        const int admin_domain = admins.get(admin_row, admins_col::domain).to_int();
        if (held || !password_matches(admins.get(admin_row, admins_col::password), password)) {
            current.variables[str("wrong_password")] = str("true");
            log_web(3, connection.domain,
                    str::sprintf("Login attempt with wrong password from IP address %s", str::make_arg(ip)));
        } else if (!domains.exists(admin_domain)) {
            current.variables[str("wrong_password")] = str("true");
            log_web(3, connection.domain,
                    str::sprintf("Login attempt for %s on domain that does not exist", str::make_arg(qualified)));
        } else {
            report_login_success(connection);
            const str domain_text(admin_domain, 1);
            current.type = session::domain_admin;
            current.admin = 0;
            current.password_row = admin_row;
            current.variables[str("id")] = str();
            current.variables[str("domain")] = domain_text;
            current.variables[str("login_id")] = str();
            current.variables[str("login_domain")] = domain_text;
            current.variables[str("login_name")] = str::sprintf(
                "[%s@%s]", str::make_arg(admins.get(admin_row, admins_col::name)), str::make_arg(domain_name(admin_domain)));
            current.variables[str("ipadr")] = ip;
            current.variables[str("ip")] = ip;
            connection.user = 0;
            connection.domain = admin_domain;
            str chosen = language.empty() ? get_domain_web_language(admin_domain) : language;
            choose_language(ctrl_read_registry(setting::languages_web), chosen);
            current.variables[str("lang")] = chosen;
            target = local_redirect_target(current.variable("dom_link"), domain_admin_landing_page);
        }
    }

    if (!session_exists(session_id)) {
        log_web(5, connection.domain, str("Session expired during waiting"));
    } else if (current.type == session::not_logged_in) {
        if (!account_name.empty()) {
            current.variables[str("wrong_password")] = str("true");
            count_failed_login(connection, guard_key, domain);
        }
        serve_page(connection, str("welcome.htm"), str(), 0, 0);
    } else {
        count_right_login(connection, guard_key);
        if (parameter(connection, "login_cookie") == "true")
            current.min_lifetime = ctrl_read_registry(setting::cookie_duration).to_int();
        move_to_new_id(connection, current);
        connection.send_redirect(target);
    }
    connection.set_session(str());
}
