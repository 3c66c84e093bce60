// The REST access checks.
#include "web/rest/rest_access.h"

#include "core/text/encoding.h"
#include "crypto/constant_time.h"
#include "crypto/md5.h"
#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "runtime/settings/settings.h"
#include "web/server/connection.h"
#include "web/server/login.h"
#include "web/server/session.h"
#include "web/server/websocket_upgrade.h"

namespace {

const str& blanks()
{
    static const str set(" \t\r\n");
    return set;
}

// How far up a check reaches.
enum class level { super, system, domain, account };

// An "admins" row of that name and domain whose password is the one given:
// every row of the name is compared, so that the time taken does not tell
// which one came close.
int matching_admin_row(const str& user, const str& domain_text, const str& password) REQUIRES(ctrl_run_mutex)
{
    int matched = 0;
    for (int row : admins.select(admins_col::name, user, admins_col::domain, domain_text)) {
        const str stored = admins.get(row, admins_col::password);
        if (!stored.empty() && equal_constant_time(stored, password) && matched == 0) matched = row;
    }
    return matched;
}

bool admin_row_matches(const str& user, const str& domain_text, const str& password) REQUIRES(ctrl_run_mutex)
{
    return matching_admin_row(user, domain_text, password) != 0;
}

rest_credentials credentials_of_headers(const str& headers)
{
    rest_credentials given;
    const str value = str::find_header_value(headers, str("Authorization"), ':', blanks());
    if (value.empty()) return given;
    given.present = true;
    const str decoded = base64_decode(value.field(1, ' '));
    given.user = decoded.field(0, ':');
    given.password = decoded.fields_from(1, ':');
    return given;
}

bool credentials_pass(const rest_credentials& given, level wanted, int domain, int account)
    REQUIRES(ctrl_run_mutex)
{
    if (given.password.empty()) return false;
    if (is_master_login(given.user, md5_hex(given.password))) return true;
    if (wanted == level::super) return false;
    // A domain the super administrator hid is no system administrator's.
    if (!domain_hidden(domain) && admin_row_matches(given.user, str(), given.password)) return true;
    if (wanted == level::system) return false;
    if (domain > 0 && admin_row_matches(given.user, str(domain, 1), given.password)) return true;
    if (wanted == level::domain) return false;
    if (!is_extension(account) || find_account(domain, given.user) != account) return false;
    const str web_pass = get_extension_value(account, extensions_col::web_pass);
    return !web_pass.empty() && equal_constant_time(web_pass, given.password);
}

// Credentials that log somebody in, whatever the level: a caller with too
// few rights is refused, but only a password that fits nobody is a guess.
bool credentials_known(const str& headers, const rest_credentials& given) REQUIRES(ctrl_run_mutex)
{
    if (given.password.empty()) return false;
    if (is_master_login(given.user, md5_hex(given.password))) return true;
    bool matched = false;
    for (int row : admins.select(admins_col::name, given.user)) {
        const str stored = admins.get(row, admins_col::password);
        if (!stored.empty() && equal_constant_time(stored, given.password)) matched = true;
    }
    if (matched) return true;
    const str host = str::find_header_value(headers, str("Host"), ':', blanks()).field(0, ':');
    const int account = given.user.contains('@') ? find_account_by_address(given.user)
                                                 : find_account(find_domain(host.to_lower()), given.user);
    if (account == 0 || !is_extension(account)) return false;
    const str web_pass = get_extension_value(account, extensions_col::web_pass);
    return !web_pass.empty() && equal_constant_time(web_pass, given.password);
}

bool session_passes(http_request& connection, level wanted, int domain, int account) REQUIRES(ctrl_run_mutex)
{
    const session& bound = get_session(connection.session_id);
    if (wanted == level::super) return bound.type == session::super_admin;
    if (session::is_admin(bound.type)) return bound.type == session::super_admin || !domain_hidden(domain);
    if (wanted == level::system) return false;
    if (bound.requester().can_admin_domain(domain)) return true;
    if (wanted == level::domain) return false;
    return bound.type == session::user && account != 0 && connection.user == account;
}

bool authorize(http_request& connection, level wanted, int domain, int account) REQUIRES(ctrl_run_mutex)
{
    const rest_credentials given = read_rest_credentials(connection);
    if (!given.present) return session_passes(connection, wanted, domain, account);
    const str host = str::find_header_value(connection.headers, str("Host"), ':', blanks()).field(0, ':');
    const str key = login_guard_key(given.user, host);
    // While the guard holds the name's account or the peer, no secret is
    // looked at: right or wrong, the answer is the failure's.
    if (login_held(connection, key)) {
        count_failed_login(connection, key, domain);
        return false;
    }
    if (credentials_pass(given, wanted, domain, account)) {
        count_right_login(connection, key);
        return true;
    }
    if (!credentials_known(connection.headers, given)) count_failed_login(connection, key, domain);
    return false;
}

}  // namespace

rest_credentials read_rest_credentials(const http_request& connection)
{
    return credentials_of_headers(connection.headers);
}

bool rest_head_credentials_known(http_request& connection, const str& head)
{
    const rest_credentials given = credentials_of_headers(head);
    const str scheme = str::find_header_value(head, str("Authorization"), ':', blanks()).field(0, ' ');
    if (!given.present || !scheme.equals_nocase("Basic")) return false;
    const str host = str::find_header_value(head, str("Host"), ':', blanks()).field(0, ':');
    const str key = login_guard_key(given.user, host);
    if (login_held(connection, key)) {
        count_failed_login(connection, key, 0);
        return false;
    }
    if (credentials_known(head, given)) {
        count_right_login(connection, key);
        return true;
    }
    count_failed_login(connection, key, 0);
    return false;
}

bool is_master_login(const str& user, const str& password_md5)
{
    const str master = ctrl_read_registry(setting::pw_user);
    const str stored = ctrl_read_registry(setting::pw_pass);
    if (master.empty() || stored.empty() || password_md5.empty()) return false;
    const bool name_ok = equal_constant_time(master, user);
    const bool hash_ok = equal_constant_time(stored, password_md5);
    return name_ok && hash_ok;
}

bool authorize_super_admin(http_request& connection)
{
    return authorize(connection, level::super, 0, 0);
}

bool authorize_system_admin(http_request& connection)
{
    return authorize(connection, level::system, 0, 0);
}

bool authorize_domain_admin(http_request& connection, int domain)
{
    return authorize(connection, level::domain, domain, 0);
}

bool authorize_account(http_request& connection, int account)
{
    return authorize(connection, level::account, account_domain(account), account);
}

bool rest_same_site(const http_request& connection, const str& host)
{
    // Credentials are no proof of the page that sent them: a browser adds
    // the Basic credentials it remembers for this host to a request another
    // site's page makes, as it adds the cookie. A script that names no page
    // (no Origin, no Referer) is taken as sent on purpose.
    const str origin = str::find_header_value(connection.headers, str("Origin"), ':', blanks());
    const str referer = str::find_header_value(connection.headers, str("Referer"), ':', blanks());
    return origin_names_this_host(origin, host) && origin_names_this_host(referer, host);
}

bool rest_caller_is_super(const http_request& connection)
{
    const rest_credentials given = read_rest_credentials(connection);
    if (given.present) return !given.password.empty() && is_master_login(given.user, md5_hex(given.password));
    return get_session(connection.session_id).type == session::super_admin;
}

int rest_caller_admin_row(const http_request& connection)
{
    const rest_credentials given = read_rest_credentials(connection);
    if (given.present) {
        if (given.password.empty() || is_master_login(given.user, md5_hex(given.password))) return 0;
        return matching_admin_row(given.user, str(), given.password);
    }
    const session& bound = get_session(connection.session_id);
    return bound.type == session::system_admin ? bound.admin : 0;
}

bool rest_caller_is_system_admin(const http_request& connection)
{
    const rest_credentials given = read_rest_credentials(connection);
    if (given.present)
        return !given.password.empty() && !is_master_login(given.user, md5_hex(given.password)) &&
               admin_row_matches(given.user, str(), given.password);
    return get_session(connection.session_id).type == session::system_admin;
}
