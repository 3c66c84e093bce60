// One-request logins: Basic credentials with "auth", the super
// administrator's credentials with "post.htm".
#include "web/server/script_logins.h"

#include "crypto/constant_time.h"
#include "crypto/md5.h"
#include "db/schema.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/registration_duties.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/language.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/settings.h"
#include "web/server/connection.h"
#include "web/server/http_authentication.h"
#include "web/server/login.h"
#include "web/server/page_serving.h"
#include "web/server/recording_control.h"
#include "web/server/request_guards.h"
#include "web/server/router.h"
#include "web/server/session.h"
#include "web/server/session_language.h"

namespace {

// The extension's settings a user changes on the own pages; a script with
// the user's credentials may set these and nothing else (no password, PIN,
// dial plan or administrator flag).
const extensions_col user_settable_columns[] = {
    extensions_col::cfa,         extensions_col::cfb,          extensions_col::cfn,
    extensions_col::cfn_timeout, extensions_col::cfd,          extensions_col::dnd,
    extensions_col::first_name,  extensions_col::display_name, extensions_col::email_address,
    extensions_col::email_vmail, extensions_col::email_missed, extensions_col::email_mb_full,
    extensions_col::email_all,   extensions_col::mb_enable,    extensions_col::mb_timeout,
    extensions_col::block_cid,   extensions_col::anonymous,    extensions_col::personal,
};

// Whether a script may set the column of that name: one of the list above,
// and never one kept enciphered.
bool user_may_set(const str& name)
{
    const auto column = extensions.column_named(name);
    if (!column || extensions.is_encrypted(*column)) return false;
    for (const extensions_col settable : user_settable_columns)
        if (*column == settable) return true;
    return false;
}

void end_one_request_session(http_request& connection, const str& id) REQUIRES(ctrl_run_mutex)
{
    http_sessions.erase(id);
    connection.set_session(str());
}

// The authentication has already held back a wrong guess; a challenge
// after it (or to a request without credentials) adds no hold of its own.
void challenge(http_request& connection) REQUIRES(ctrl_run_mutex)
{
    connection.send_unauthorized(ctrl_read_registry(setting::app_product),
                                 get_dos_score(request_host(connection)));
    if (log_wanted_with_domain(log_category::PROV, 8, connection.domain))
        log_add_with_domain(log_category::PROV, 8, connection.domain, str("No Auth: Challenge the sender"));
}

}  // namespace

void basic_auth_request(http_request& connection, const routed_request& request)
{
    if (!request_parameter(connection, "auth").equals_nocase("basic")) return;
    str authorization = str::find_header_value(connection.headers, str("Authorization"), ':', whitespace_str);
    // The parameter form is for clients that cannot set the header; like
    // every password it is taken from the POST body only, never the URL.
    if (authorization.empty() && !request_parameter(connection, "authorization").empty() &&
        sent_in_body(request, "authorization"))
        authorization = str("Basic ") + request_parameter(connection, "authorization");
    int account = 0;
    int domain = 0;
    bool mac = false;
    if (authorization.empty() ||
        !authenticate_request(connection, connection.headers, authorization, credential_scope::web, account, domain,
                              mac) ||
        account == 0) {
        challenge(connection);
        return;
    }
    const str id = new_session_id();
    connection.set_session(id);
    if (registration_hooks.update_lastcall) registration_hooks.update_lastcall(account);

    session& one_request = http_sessions[id];
    one_request.type = session::user;
    const str account_text(account, 1);
    const str domain_text(domain, 1);
    str language = get_user_web_language(account);
    choose_language(ctrl_read_registry(setting::languages_web), language);
    one_request.variables[str("lang")] = language;
    one_request.variables[str("id")] = account_text;
    one_request.variables[str("domain")] = domain_text;
    one_request.variables[str("login_id")] = account_text;
    one_request.variables[str("login_domain")] = domain_text;
    one_request.variables[str("login_name")] = account_address(account);
    one_request.variables[str("ipadr")] = ip_to_text(connection.conn.get_peer().address, true);
    one_request.variables[str("filename")] = request.path;
    one_request.variables[str("host")] = str::find_header_value(connection.headers, str("Host"), ':', whitespace_str);
    one_request.variables[str("scheme")] = str(connection.is_tls ? "https://" : "http://");
    one_request.variables[str("user")] = account_text;
    one_request.params = connection.args;
    connection.user = account;
    connection.domain = domain;

    const str name = request_parameter(connection, "name");
    if (!name.empty()) {
        const str value = request_parameter(connection, "value");
        if (user_may_set(name)) {
            add_extlog(account, one_request.requester(),
                       str::sprintf("Set parameter %s to %s", str::make_arg(name), str::make_arg(value)));
            set_extension_value(account, name, value);
        } else if (log_wanted_with_domain(log_category::WEBSERVER, 3, domain)) {
            log_add_with_domain(log_category::WEBSERVER, 3, domain,
                                str::sprintf("User %s may not set parameter %s", str::make_arg(account_address(account)),
                                             str::make_arg(name)));
        }
    }
    // The credentials of this request stand for the session's token.
    const str action = request_parameter(connection, "rec");
    if (!action.empty()) web_recording_control(account, action);
    serve_page(connection, request.url, str(), 0, 0);
    end_one_request_session(connection, id);
}

void post_login(http_request& connection, const routed_request& request)
{
    connection.connection_close = true;
    const str super_name = ctrl_read_registry(setting::pw_user);
    const str super_password = ctrl_read_registry(setting::pw_pass);
    const str file = request_parameter(connection, "file");
    const str guard_key = login_guard_key(request_parameter(connection, "user"), request_host(connection));
    const bool credentials_hold = !login_held(connection, guard_key) && !super_name.empty() &&
                                  !super_password.empty() && sent_in_body(request, "pass") &&
                                  equal_constant_time(request_parameter(connection, "user"), super_name) &&
                                  equal_constant_time(md5_hex(request_parameter(connection, "pass")), super_password);
    if (credentials_hold) count_right_login(connection, guard_key);
    if (!credentials_hold || file.empty()) {
        if (!credentials_hold) count_failed_login(connection, guard_key, 0);
        connection.send_error_page(str("404 Not Found"),
                                   str("Please use parameters \"user\", \"pass\" and \"file\" to provide credentals and "
                                       "to specify which file to fetch"),
                                   str());
        return;
    }
    authentication_result(rtimestamp::now(), connection.conn.get_peer(), 0, bw_transport::control, str());
    session one_request;
    one_request.type = session::super_admin;
    str language = get_system_web_language();
    one_request.variables[str("type")] = str("admin");
    // The credentials in this POST's body stand for the session's token:
    // the form handler may make changes for it.
    one_request.variables[str("request_credentials")] = str("true");
    one_request.variables[str("ipadr")] = ip_to_text(connection.conn.get_peer().address, true);
    const int domain = find_domain(request_parameter(connection, "domain"));
    if (domain != 0) {
        const str domain_text(domain, 1);
        one_request.variables[str("domain")] = domain_text;
        one_request.variables[str("login_domain")] = domain_text;
        one_request.variables[str("login_name")] = str::sprintf("[%s]", str::make_arg(super_name));
        const str account_name = request_parameter(connection, "account");
        const int account = account_name.empty() ? 0 : find_account(domain, account_name);
        if (account != 0) {
            const str account_text(account, 1);
            one_request.variables[str("id")] = account_text;
            one_request.variables[str("login_id")] = account_text;
            one_request.variables[str("name")] = account_text;
        }
    }
    choose_language(ctrl_read_registry(setting::languages_web), language);
    one_request.variables[str("lang")] = language;
    const str id = new_session_id();
    http_sessions[id] = one_request;
    connection.set_session(id);
    if (web_router_hooks.post_file)
        web_router_hooks.post_file(connection, file);
    else
        serve_page(connection, file, str(), 0, 0);
    end_one_request_session(connection, id);
}
