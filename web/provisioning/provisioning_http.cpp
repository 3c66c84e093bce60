// The provisioning hand-off of the web server; see provisioning_http.h.
#include "web/provisioning/provisioning_http.h"

#include <algorithm>
#include <vector>

#include "crypto/tls/tls.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "web/provisioning/pnp_requests.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/settings.h"
#include "web/server/connection.h"
#include "web/server/http_authentication.h"
#include "web/server/request_guards.h"

namespace {

// Only an account the phone is bound to (or, for domain credentials, an
// account of that domain) proves the phone: any signed-in user naming some
// MAC must not get another phone's lines outside their window.
bool proves_phone(const str& mac, int account, int domain) REQUIRES(ctrl_run_mutex)
{
    if (mac.empty() || (account == 0 && domain == 0)) return false;
    for (int row : macs.select(macs_col::adr, mac)) {
        const int bound = macs.get(row, macs_col::user).to_int();
        if (bound == 0) continue;
        if (account != 0 ? bound == account : account_domain(bound) == domain) return true;
    }
    return false;
}

void prov_log(int level, int domain, const str& text)
{
    log_add_with_domain(log_category::PROV, level, domain, text);
}

str value_of(const pnp_vars& variables, const char* name)
{
    const auto found = variables.find(str(name));
    return found == variables.end() ? str() : found->second;
}

// Every account bound to a MAC the account is bound to, in row order, each
// once; the account alone when it has no phone.
std::vector<int> phone_lines(int account) REQUIRES(ctrl_run_mutex)
{
    std::vector<int> accounts;
    for (int row : macs.select(macs_col::user, str(account, 1))) {
        for (int other : macs.select(macs_col::adr, macs.get(row, macs_col::adr))) {
            const int line = macs.get(other, macs_col::user).to_int();
            if (line != 0 && std::find(accounts.begin(), accounts.end(), line) == accounts.end())
                accounts.push_back(line);
        }
    }
    if (accounts.empty()) accounts.push_back(account);
    return accounts;
}

}  // namespace

void serve_provisioning_request(http_request& connection, const str& file, const str& request_text,
                                const std::map<str, str>& parameters)
{
    const ip_port peer = connection.conn.get_peer();
    const str peer_text = ip_to_text(peer.address, true);
    const int log_domain = connection.domain;
    prov_log(8, log_domain,
             str::sprintf("HTTP: Received request for file %s from %s", str::make_arg(file), str::make_arg(peer_text)));
    pnp_vars variables(parameters.begin(), parameters.end());
    // A query may name only what the server does not set itself.
    variables.erase(str("model"));
    bool needs_auth = true;
    str mac;
    str match;
    const str entry = find_pnp_entry(file, str(connection.is_tls ? "https" : "http"), value_of(variables, "user-agent"),
                                     needs_auth, mac, match);
    if (entry.empty()) {
        connection.send_error_page(str("404 Not Found"), str("Not Found"), str("File ") + file + " not found");
        prov_log(7, log_domain,
                 str::sprintf("HTTP: Error finding %s, Send back 404 Not Found to %s", str::make_arg(file),
                              str::make_arg(peer_text)));
        return;
    }
    std::vector<int> accounts;
    if (mac.empty()) {
        if (connection.user != 0) accounts.push_back(connection.user);
    } else {
        prov_log(8, log_domain,
                 str::sprintf("Provisioning file %s looking for MAC %s", str::make_arg(file), str::make_arg(mac)));
        accounts = bind_mac(connection.domain, mac, peer.address, proves_phone(mac, connection.user, 0));
    }
    bool mac_credentials = false;
    const bool certificate = connection.is_tls && connection.tls_session != nullptr &&
                             !connection.tls_session->client_info.empty();
    if (accounts.empty() && (needs_auth || certificate)) {
        const int head_end = request_text.find("\r\n\r\n");
        const str head = head_end < 0 ? request_text : request_text.leftstr(head_end + 2);
        str authorization = str::find_header_value(head, str("Authorization"), ':', str(" \t\r\n"));
        // The query form of the credentials is taken but never logged.
        if (authorization.empty()) authorization = value_of(variables, "authorization");
        variables.erase(str("authorization"));
        int32_t account = 0;
        int32_t domain = 0;
        const bool passed = authenticate_request(connection, request_text, authorization,
                                                 credential_scope::provisioning, account, domain, mac_credentials);
        const str query_mac = normalize_mac(value_of(variables, "mac"));
        if (!passed) {
            mac_credentials = false;
            if (needs_auth) {
                if (authorization.empty()) {
                    connection.send_unauthorized(ctrl_read_registry(setting::app_product),
                                                 get_dos_score(value_of(variables, "host")));
                    prov_log(7, log_domain,
                             str::sprintf("HTTP: No Auth info in the request: Challenge %s", str::make_arg(peer_text)));
                    return;
                }
                // A wrong password is a guess like any other: it counts
                // toward the address's failure score.
                authentication_result(rtimestamp::now(), peer, get_dos_score(value_of(variables, "host")),
                                      bw_transport::control, str());
                connection.send_error_page(str("400 Check Authorization"), str("Check Authorization"),
                                           str("Check the password settings on your device"));
                if (account > 0)
                    prov_log(7, log_domain,
                             str::sprintf("HTTP: Invalid Auth from user %s: 400 Check Authorization to %s",
                                          str::make_arg(account_address(account)), str::make_arg(peer_text)));
                else
                    prov_log(7, log_domain,
                             str::sprintf("HTTP: Invalid Auth from unknown user: 400 Check Authorization to %s",
                                          str::make_arg(peer_text)));
                return;
            }
            // Failed credentials name no account, even where none were
            // needed.
        } else if (account > 0) {
            accounts = query_mac.empty()
                           ? phone_lines(account)
                           : bind_mac(connection.domain, query_mac, peer.address, proves_phone(query_mac, account, 0));
        } else if (domain > 0 && !query_mac.empty()) {
            accounts = bind_mac(connection.domain, query_mac, peer.address, proves_phone(query_mac, 0, domain));
            prov_log(9, log_domain,
                     str::sprintf("HTTP: Found %d users for domain authenticated account with explicit mac %s",
                                  str::make_arg(int(accounts.size())), str::make_arg(query_mac)));
        }
    }
    variables[str("ip")] = peer.address;
    variables[str("mac")] = mac;
    variables[str("macauth")] = mac_credentials ? str("true") : str("false");
    variables[str("match")] = match;
    variables[str("filename")] = file;
    variables[str("content-type")] = str("text/plain");
    variables[str("auth")] = accounts.empty() ? str("false") : str("true");
    const str body = render_pnp_file(accounts, entry, variables);
    if (body.empty()) {
        connection.send_error_page(str("404 Not Found"), str("Not Found"), str("File ") + file + " is empty");
        prov_log(7, log_domain,
                 str::sprintf("HTTP: Error generating or finding %s, Send back 404 Not Found to %s",
                              str::make_arg(entry), str::make_arg(peer_text)));
        return;
    }
    connection.send_content(body, variables[str("content-type")], str(), true);
    prov_log(8, log_domain,
             str::sprintf("HTTP: file %s based on template %s is sent to %s", str::make_arg(file), str::make_arg(entry),
                          str::make_arg(peer_text)));
}
