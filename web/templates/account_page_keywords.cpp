// The single-page keywords of account and trunk pages; see
// account_page_keywords.h.
#include "web/templates/account_page_keywords.h"

#include <map>

#include "core/string/html_text.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/conference/service_flags.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/settings/settings.h"
#include "sip/message/address_placeholders.h"
#include "web/server/connection.h"
#include "web/server/login.h"
#include "web/server/session.h"
#include "web/server/webrtc_signalling.h"
#include "web/templates/session_assignment_keywords.h"
#include "web/templates/ssi_frame.h"

namespace {

void write(http_request& request, const str& piece)
{
    if (!piece.empty()) request.page_parts.push_back(piece);
}

// The trunk of the session's variable "trunk" when it belongs to the
// request's domain, which must exist; else 0.
int own_trunk(http_request& request) REQUIRES(ctrl_run_mutex)
{
    const int trunk = get_session(request.session_id).variables[str("trunk")].to_int();
    if (request.domain == 0 || !domains.exists(request.domain)) return 0;
    if (trunk == 0 || !trunks.exists(trunk)) return 0;
    return trunks.get(trunk, trunks_col::domain).to_int() == request.domain ? trunk : 0;
}

// The host of a URL ("https://host:port/path"), or of a bare host text.
str url_host(const str& url)
{
    const int scheme = url.find("://");
    const str rest = scheme < 0 ? url : url.midstr(scheme + 3);
    const str authority = rest.field(0, '/');
    if (!authority.empty() && authority[0] == '[') return authority.field(0, ']') + str("]");
    return authority.field(0, ':');
}

// A machine without a default route still has addresses of its own: the
// first that is not on loopback, by interface name.
str first_outside_address() REQUIRES(ctrl_run_mutex)
{
    for (const auto& [name, text] : get_system_ip_addresses()) {
        const str address = parse_ip_address(text);
        if (address.length() == 4 && address.peek_bytes()[0] != 127) return address;
    }
    return str();
}

bool is_post(const http_request& request)
{
    return request.headers.word(0, str(" ")) == "POST";
}

}  // namespace

int ssi_trunk_domain(http_request& request, const str&, const str&)
{
    const int trunk = own_trunk(request);
    if (trunk != 0) write(request, trunks.get(trunk, trunks_col::domain));
    return 0;
}

int ssi_trunk_name(http_request& request, const str&, const str&)
{
    const int trunk = own_trunk(request);
    if (trunk != 0) write(request, str::sprintf("%d", str::make_arg(trunk)));
    return 0;
}

int ssi_trunk_line(http_request& request, const str&, const str&)
{
    const int trunk = own_trunk(request);
    if (trunk != 0) write(request, webrtc_trunk_line(trunk));
    return 0;
}

str get_prov_address(int domain, const str& probe)
{
    if (ctrl_read_registry(setting::provision_domain_name) == "true") {
        if (domain != 0 && domains.exists(domain)) return domain_name(domain);
        return url_host(ctrl_read_registry(setting::provredirect));
    }
    str local = get_ip_adr(probe);
    if (local.empty()) local = first_outside_address();
    if (local.empty()) return str();
    const str text = ip_to_text(local, true);
    const std::map<str, str> representations =
        parse_ip_representations(ctrl_read_registry(setting::ip_replacement_list));
    const auto found = representations.find(text);
    return found == representations.end() ? text : found->second;
}

int ssi_pbx_addr(http_request& request, const str&, const str&)
{
    // A public resolver's address: the interface that routes there is the
    // one phones outside the host's own network reach.
    const str probe(static_cast<unsigned char>(8), static_cast<unsigned char>(8), static_cast<unsigned char>(8),
                    static_cast<unsigned char>(8));
    write(request, get_prov_address(request.domain, probe));
    return 0;
}

str account_title_html(int account)
{
    if (account <= 0 || !users.exists(account)) return str();
    const str number = account_name(account);
    const str display = account_display_name(account);
    str html = str::sprintf("<span class=\"number\">%s</span>", str::make_arg(html_escape(number)));
    if (!display.empty() && display != number)
        html += str::sprintf(" <span class=\"display\">%s</span>", str::make_arg(html_escape(display)));
    return html;
}

int ssi_account_title(http_request& request, const str& include_text, const str&)
{
    const session& web_session = get_session(request.session_id);
    const str name = include_word(include_text, 1).empty() ? str("id") : include_word(include_text, 1);
    const auto found = web_session.variables.find(name);
    const int account = found == web_session.variables.end() ? 0 : found->second.to_int();
    if (account > 0 && session_may_load_row(web_session, str("users"), account))
        write(request, account_title_html(account));
    return 0;
}

namespace {

// The account in the session variable the include's first word names ("id"
// when none), when the session may read its row; else 0.
int readable_account(http_request& request, const str& include_text) REQUIRES(ctrl_run_mutex)
{
    const session& web_session = get_session(request.session_id);
    const str name = include_word(include_text, 1).empty() ? str("id") : include_word(include_text, 1);
    const auto found = web_session.variables.find(name);
    const int account = found == web_session.variables.end() ? 0 : found->second.to_int();
    if (account > 0 && users.exists(account) && session_may_load_row(web_session, str("users"), account))
        return account;
    return 0;
}

}  // namespace

int ssi_account_name(http_request& request, const str& include_text, const str&)
{
    const int account = readable_account(request, include_text);
    if (account != 0) write(request, html_escape(account_name(account)));
    return 0;
}

int ssi_account_names(http_request& request, const str& include_text, const str&)
{
    const int account = readable_account(request, include_text);
    if (account != 0) write(request, html_escape(account_alias_displays(account, false)));
    return 0;
}

int ssi_srvflag_now(http_request& request, const str& include_text, const str&)
{
    const int account = readable_account(request, include_text);
    const str target = include_word(include_text, 2);
    if (target.empty()) return 0;
    const bool flag = account != 0 && users.get(account, users_col::type) == "srvflags";
    session& web_session = get_session(request.session_id);
    web_session.variables[target] = flag ? srvflag_state(account) : str();
    // The PIN itself never reaches a page; whether there is one does.
    const str pin_target = include_word(include_text, 3);
    if (!pin_target.empty()) {
        const bool has_pin =
            flag && !srvflags.get(users.get(account, users_col::id).to_int(), srvflags_col::pin).empty();
        web_session.variables[pin_target] = has_pin ? str("true") : str();
    }
    return 0;
}

int ssi_delete_user_alias(http_request& request, const str&, const str&)
{
    const auto parameter = request.args.find(str("delalias"));
    if (parameter == request.args.end()) return 0;
    const int alias = parameter->second.to_int();
    const session& web_session = get_session(request.session_id);
    const account_requester rights = web_session.requester();
    bool allowed = is_post(request) && request_token_matches(request, web_session) && alias > 0 &&
                   user_alias.exists(alias);
    if (allowed) {
        const int alias_domain = user_alias.get(alias, user_alias_col::domain).to_int();
        const int account = user_alias.get(alias, user_alias_col::user).to_int();
        allowed = rights.can_admin_domain(alias_domain) &&
                  (account == 0 || !users.exists(account) || rights.can_admin_domain(account_domain(account)));
    }
    if (!allowed) {
        log_web(4, request.domain,
                str::sprintf("Deleting alias %s refused: not a form of this session by an administrator of its domain",
                             str::make_arg(parameter->second)));
        return 0;
    }
    delete_alias(alias);
    return 0;
}
