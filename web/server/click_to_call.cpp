// remote_call.htm and call_state.htm.
#include "web/server/click_to_call.h"

#include "core/text/encoding.h"
#include "crypto/constant_time.h"
#include "crypto/md5.h"
#include "db/schema.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/calls/click_to_dial.h"
#include "pbx/presence/watcher_notification.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/access_list.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "web/server/connection.h"
#include "web/server/login.h"
#include "web/server/page_serving.h"
#include "web/server/request_guards.h"
#include "web/server/router.h"
#include "web/server/session.h"

namespace {

str parameter(const http_request& connection, const char* name)
{
    return request_parameter(connection, name);
}

int64_t wall_seconds()
{
    return int64_t(atimestamp::now().get_time());
}

// The session of the connection when it is live and acts for an account,
// with the anti-forgery token of that session sent along: a page of another
// site can make the browser send the cookie, never the token.
int session_account(const http_request& connection) REQUIRES(ctrl_run_mutex)
{
    const auto found = http_sessions.find(connection.session_id);
    if (connection.session_id.empty() || found == http_sessions.end()) return 0;
    const int account = found->second.variable("id").to_int();
    if (account == 0 || !request_token_matches(connection, found->second)) return 0;
    return account;
}

void finish_started(http_request& connection) REQUIRES(ctrl_run_mutex)
{
    serve_page(connection, str("remote_call.htm"), str(), 0, 0);
    connection.set_session(str());
}

// The name in a Basic header may leave out the domain when there is only
// one: it is completed with the domain of "user".
str header_credentials(const str& authorization, const str& user) REQUIRES(ctrl_run_mutex)
{
    str credentials = base64_decode(authorization.field(1, ' '));
    const str name = credentials.field(0, ':');
    if (name.field(1, '@').empty() && domains.size() == 1 && name == user.field(0, '@')) {
        const int colon = credentials.find(":");
        credentials = user + ":" + (colon < 0 ? str() : credentials.midstr(colon + 1));
    }
    return credentials;
}

bool has_line_end(const str& text)
{
    return text.find("\n") >= 0 || text.find("\r") >= 0;
}

int max_call_seconds(int domain) REQUIRES(ctrl_run_mutex)
{
    const int seconds = domains.get(domain, domains_col::max_call_duration).to_int();
    return seconds > 0 ? seconds : registry_value(setting::max_call_duration).to_int();
}

}  // namespace

bool signed_link_time_holds(int64_t stamp, int64_t now)
{
    if (stamp > now + signed_link_future_seconds) return false;
    return now < stamp + signed_link_seconds;
}

int64_t signed_link_stamp(const str& time)
{
    // One text per second: digits only, no sign, no leading zero, so that
    // no other spelling of the same stamp verifies under the same signature.
    if (time.empty() || time.length() > 12 || time[0] == '0') return -1;
    int64_t seconds = 0;
    for (int i = 0; i < time.length(); i++) {
        if (time[i] < '0' || time[i] > '9') return -1;
        seconds = seconds * 10 + (time[i] - '0');
    }
    return seconds;
}

str remote_call_signature(const str& user, const str& pass, const str& dest, const str& src, const str& time)
{
    // The fields are kept apart by line ends, which none of the texts the
    // link carries may hold: without them "+4930120" and "1765800000" would
    // sign the same as "+493012" and "01765800000".
    return md5_hex(user + "\n" + pass + "\n" + dest + "\n" + src + "\n" + time);
}

void remote_call(http_request& connection, const routed_request& request)
{
    (void)request;
    // 1. The web session's own account.
    const int own = session_account(connection);
    if (own != 0) {
        const str dest = normalize_phone_number(account_domain(own), parameter(connection, "dest"));
        if (!dest.empty()) {
            str from = parameter(connection, "src");
            if (from.empty()) from = account_name(own);
            start_c2d2_call(own, from, dest);
            return finish_started(connection);
        }
    }
    const str user = parameter(connection, "user");
    const int account = find_account_by_address(user);
    if (account != 0 && is_extension(account)) {
        const str dest = normalize_phone_number(account_domain(account), parameter(connection, "dest"));
        str from = parameter(connection, "src");
        if (from.empty()) from = account_name(account);
        const str pass = get_extension_value(account, extensions_col::web_pass);
        // The link's signature and the password both rest on the web
        // password: a wrong one is a guess at it, counted on the account,
        // and while the account is held even the right one is refused.
        const str guard_key = login_guard_key(user, request_host(connection));
        const bool held = login_held(connection, guard_key);
        if (parameter(connection, "extension") == "true") {
            // 3. A signed link. The caller's number is signed with the rest:
            // a link handed on must not ring any other number first.
            const str time = parameter(connection, "time");
            const str src = parameter(connection, "src");
            const str signature = remote_call_signature(user, pass, dest, src, time);
            const bool signed_right = !pass.empty() && equal_constant_time(parameter(connection, "auth"), signature);
            if (!held && signed_right && !dest.empty() && !has_line_end(user) && !has_line_end(dest) &&
                !has_line_end(src) && signed_link_stamp(time) > 0 &&
                signed_link_time_holds(signed_link_stamp(time), wall_seconds())) {
                count_right_login(connection, guard_key);
                start_c2d2_call(account, from, dest);
                return finish_started(connection);
            }
            if (held || !signed_right) count_login_guess(connection, guard_key, account_domain(account));
        } else {
            // 4. The extension's web password.
            const str authorization =
                str::find_header_value(connection.headers, str("Authorization"), ':', whitespace_str);
            const str credentials =
                authorization.empty() ? parameter(connection, "auth") : header_credentials(authorization, user);
            const bool right = !pass.empty() && equal_constant_time(credentials, user + ":" + pass);
            if (!held && right && !dest.empty()) {
                count_right_login(connection, guard_key);
                if (parameter(connection, "connect") == "true")
                    start_c2d2_call(account, from, dest);
                else
                    start_c2d_call(account, from, dest);
                return finish_started(connection);
            }
            if (held || (!right && !credentials.empty())) count_login_guess(connection, guard_key, account_domain(account));
        }
    }
    // 5. Every refusal alike, counted against the address.
    connection.send_unauthorized(user.field(1, '@'), get_dos_score(request_host(connection)));
    connection.set_session(str());
}

void call_state(http_request& connection, const routed_request& request)
{
    (void)request;
    const int domain = find_domain(parameter(connection, "domain"));
    const int account = domain == 0 ? 0 : find_account(domain, parameter(connection, "user"));
    bool allowed = false;
    if (account != 0) {
        const str pass = get_extension_value(account, extensions_col::web_pass);
        const str token = registry_value(setting::presence_auth_token);
        const str password = parameter(connection, "password");
        // A password is a guess at the account's web password, counted on
        // the account (and refused while it is held); the system's token
        // is no account's secret and counts against the address alone.
        const str guard_key = account_address(account).to_lower();
        const bool held = login_held(connection, guard_key);
        const bool password_right = !pass.empty() && equal_constant_time(password, pass);
        if (!password.empty() && (held || !password_right)) count_login_guess(connection, guard_key, domain);
        else if (password_right) count_right_login(connection, guard_key);
        allowed = (!held && password_right) || (!token.empty() && equal_constant_time(parameter(connection, "token"), token));
    }
    if (!allowed) {
        // A guessed password or token counts like a failed login.
        authentication_result(rtimestamp::now(), connection.conn.get_peer(),
                              get_dos_score(request_host(connection)), bw_transport::control, str());
        connection.send_error_page(str("404 Not Found"),
                                   str("Please provide the parameters \"domain\", \"user\", \"password\". "
                                       "\"number\" and \"expires\" are optional"),
                                   str());
        connection.set_session(str());
        return;
    }
    const str number = parameter(connection, "number");
    set_extension_value(account, extensions_col::extcall, number);
    if (number.empty()) {
        set_extension_value(account, extensions_col::extts, str());
    } else {
        int seconds = parameter(connection, "expires").to_int();
        if (seconds <= 0) seconds = max_call_seconds(domain);
        rtimestamp until = rtimestamp::now();
        until += rtimestamp::s2ticks(seconds);
        set_extension_value(account, extensions_col::extts, until.get_string());
    }
    notify_watchers(account, 0);
    connection.send_response(200, str("Ok"), str(), str());
    connection.set_session(str());
}

str click_to_dial_link(int account, const str& number)
{
    const str link = remote_call_path(account, number);
    const str pass = is_extension(account) ? get_extension_value(account, extensions_col::web_pass) : str();
    if (pass.empty()) return link;
    // The user and destination exactly as the link carries them (decoded).
    const str user = account_address(account);
    const str dest = normalize_phone_number(account_domain(account), number);
    const str time(int(wall_seconds()), 1);
    return link + str::sprintf("&extension=true&time=%s&auth=%s", str::make_arg(time),
                               str::make_arg(remote_call_signature(user, pass, dest, str(), time)));
}
