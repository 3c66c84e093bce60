// Authentication of web requests by client certificate or Basic credentials:
// phones by their MAC address, extensions by their web password, and on
// provisioning paths by their domain's provisioning password. Secrets are
// compared in constant time; a refusal holds the reply back.
#include "web/server/http_authentication.h"

#include "core/pattern/quoted_string.h"
#include "core/text/encoding.h"
#include "crypto/constant_time.h"
#include "crypto/tls/tls.h"
#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/net/login_guard.h"
#include "web/server/connection.h"
#include "web/server/login.h"

namespace {

// A wrong guess costs its sender this long before the answer comes.
constexpr int refusal_hold_seconds = 5;

bool accepted(http_request& connection) REQUIRES(ctrl_run_mutex)
{
    authentication_result(rtimestamp::now(), connection.conn.get_peer(), 0, bw_transport::control, str());
    return true;
}

bool refused(http_request& connection, bool hold) REQUIRES(ctrl_run_mutex)
{
    if (hold) slowdown(connection, refusal_hold_seconds);
    return false;
}

// The host of a Host value: without its port, an IPv6 address without its
// brackets, so that "pbx.example.com:8080" names the domain it says.
str host_without_port(const str& host)
{
    if (!host.empty() && host[0] == '[') {
        const int close = host.find("]");
        return close < 0 ? host : host.midstr(1, close - 1);
    }
    const int colon = host.find(":");
    // More than one ':' is a bare IPv6 address, which has no port.
    if (colon < 0 || host.midstr(colon + 1).contains(':')) return host;
    return host.leftstr(colon);
}

}  // namespace

bool authenticate_request(http_request& connection, const str& headers, const str& authorization,
                          credential_scope scope, int32_t& account, int32_t& domain, bool& mac)
{
    mac = false;
    account = 0;
    domain = 0;

    // A client certificate counts only when its chain verified against the
    // trust list and the client proved its key; the TLS engine gives no
    // identity otherwise.
    if (connection.is_tls && connection.tls_session) {
        const str identity = connection.tls_session->get_client_info();
        const int row = identity.empty() ? 0 : macs.find(macs_col::adr, identity.to_upper());
        if (row > 0) {
            account = macs.get(row, macs_col::user).to_int();
            domain = account_domain(account);
            if (log_wanted_with_domain(log_category::TLS, 7, domain))
                log_add_with_domain(log_category::TLS, 7, domain,
                                    str::sprintf("User %s authenticated by client certificate",
                                                 str::make_arg(account_address(account))));
            return accepted(connection);
        }
    }

    // Basic credentials (RFC 7617): the user name ends at the first ':', the
    // password is the rest, ':' included.
    const str credentials = base64_decode(authorization.field(1, ' '));
    const int colon = credentials.find(":");
    const str user_text = colon < 0 ? credentials : credentials.leftstr(colon);
    const str password = colon < 0 ? str() : credentials.midstr(colon + 1);

    if (!user_text.empty() && macs.find(macs_col::adr, user_text.to_upper()) != 0) {
        // A phone's own name: its password is guessed, counted under the
        // address. Every row of the address is compared, so the time does
        // not tell how many there are before the one that matches.
        const str key = login_account_key(str("mac ") + user_text.to_upper(), str());
        const bool held = login_held(connection, key);
        int matched = 0;
        for (const int row : macs.select(macs_col::adr, user_text.to_upper())) {
            const str stored = macs.get(row, macs_col::pass);
            if (!stored.empty() && equal_constant_time(stored, password) && matched == 0) matched = row;
        }
        if (matched > 0 && !held) {
            account = macs.get(matched, macs_col::user).to_int();
            domain = account_domain(account);
            mac = true;
            count_right_login(connection, key);
            return accepted(connection);
        }
        if (!held) count_login_guess(connection, key, 0);
        account = 0;
        return refused(connection, true);
    }

    // "name", "name@domain" or "name;domain=...", the domain otherwise from Host.
    const int semicolon = user_text.find(";");
    const str address = semicolon < 0 ? user_text : user_text.leftstr(semicolon);
    str domain_text = semicolon < 0 ? str() : get_list_parameter(user_text.midstr(semicolon + 1), str("domain"), ';');
    const int at = address.find("@");
    const str user_name = at < 0 ? address : address.leftstr(at);
    if (domain_text.empty() && at >= 0) domain_text = address.midstr(at + 1);
    if (domain_text.empty())
        domain_text = host_without_port(str::find_header_value(headers, str("Host"), ':', str(" \t\r\n")));

    domain = find_domain(domain_text.to_lower());
    if (domain == 0) {
        // A name that names nobody counts as one that does.
        if (!user_name.empty()) count_login_guess(connection, login_account_key(user_name, domain_text), 0);
        return refused(connection, true);
    }
    account = find_account(domain, user_name);
    const bool known = account != 0 && is_extension(account);
    const str key = known ? account_address(account).to_lower() : login_account_key(user_name, domain_name(domain));
    // An empty name is no guess at any account: refused without the hold.
    if (user_name.empty()) return refused(connection, false);
    // While the guard holds the account or the peer, the secrets are not
    // looked at: the answer is the refusal, right or wrong.
    if (login_held(connection, key)) return refused(connection, true);
    if (known) {
        const str web_password = get_extension_value(account, extensions_col::web_pass);
        bool right = !web_password.empty() && equal_constant_time(web_password, password);
        if (!right && scope == credential_scope::provisioning) {
            const str provisioning_password = domains.get(domain, domains_col::prov_pass);
            right = !provisioning_password.empty() && equal_constant_time(provisioning_password, password);
        }
        if (right) {
            count_right_login(connection, key);
            return accepted(connection);
        }
    }
    count_login_guess(connection, key, domain);
    return refused(connection, true);
}
