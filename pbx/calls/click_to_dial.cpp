// Click-to-dial calls are caller calls of kind "c2d" or "c2d2"; the
// answered party has this long to press a key (c2d) or to be routed (c2d2).
#include "pbx/calls/click_to_dial.h"

#include "core/text/encoding.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/calls/caller_calls.h"
#include "runtime/settings/settings.h"
#include "server/listening_ports.h"

namespace {

constexpr int answer_seconds = 20;
// Only picks the interface that routes toward the internet; never contacted.
constexpr const char* public_address = "8.8.8.8";

using kind_entry = bool (*)(caller&, const str&, const str&, int);

str start_call(int account, const str& first_party, const str& destination, kind_entry entry)
    REQUIRES(ctrl_run_mutex)
{
    const int domain = account_domain(account);
    const int call_object =
        caller_create(account, sip_name_addr(domain, first_party), sip_name_addr(domain, destination));
    caller view(call_object, 0);
    if (!entry(view, destination, first_party, answer_seconds)) return str();
    return view.get_id();
}

}  // namespace

str start_c2d_call(int account, const str& first_party, const str& destination)
{
    return start_call(account, first_party, destination, caller_c2d);
}

str start_c2d2_call(int account, const str& first_party, const str& destination)
{
    return start_call(account, first_party, destination, caller_c2d2);
}

str click_root(int domain)
{
    const str configured = registry_value(setting::c2d_root);
    if (!configured.empty()) return configured;
    str scheme = registry_value(setting::pref_http_scheme);
    bool tls = false;
    if (scheme.empty() || scheme == "https") {
        for (const tcp_tls_socket& listener : web_listeners)
            if (listener.service == web_service && listener.tls) tls = true;
        scheme = tls ? "https" : "http";
    }
    str host;
    if (registry_value(setting::provision_domain_name) == "true" && domains.exists(domain))
        host = domain_name(domain);
    else
        host = http_identity(str(public_address), tls);
    return str::sprintf("%s://%s", str::make_arg(scheme), str::make_arg(host));
}

str remote_call_path(int account, const str& destination)
{
    const str uri = account_sip_uri(account, 0);
    const int colon = uri.find(":");
    const str user = url_encode(colon < 0 ? uri : uri.midstr(colon + 1));
    return str::sprintf("remote_call.htm?user=%s&dest=%s", str::make_arg(user), str::make_arg(url_encode(destination)));
}

str remote_call_link(int account, const str& destination)
{
    const str root = click_root(account_domain(account));
    const str path = remote_call_path(account, destination);
    if (root == "-") return path;
    return str::sprintf("%s/%s", str::make_arg(root), str::make_arg(path));
}
