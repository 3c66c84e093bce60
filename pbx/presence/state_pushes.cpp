// State pushes: builds the documents and hands them to the WebSocket clients
// and the notification URLs of a domain.
#include "pbx/presence/state_pushes.h"

#include <optional>

#include "clients/http_client.h"
#include "core/text/string_list.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/registrations.h"
#include "pbx/presence/account_state.h"
#include "runtime/sync/boundary.h"

state_push_duties state_push_hooks;
VANTREL_BOUNDARY(state_push_hooks, websocket_clients, send_websocket_text)

namespace {

std::vector<websocket_client> open_clients()
{
    return state_push_hooks.websocket_clients ? state_push_hooks.websocket_clients()
                                              : std::vector<websocket_client>();
}

// Each item of the domain's blank-separated list; an empty item still makes
// an attempt, which the HTTP client logs and drops.
void post_to_notification_urls(int domain, const str& document) REQUIRES(ctrl_run_mutex)
{
    const str urls = domains.get(domain, domains_col::notification_url);
    if (urls.empty()) return;
    for (const str& url : split_vector(urls, ' ')) {
        str scheme, address, path;
        split_url(url, scheme, address, path);
        send_web_request(domain, str(), scheme, address, path, str("POST"), document,
                         str("Content-Type: application/json\r\n"), push_state_done);
    }
}

str greatest_word(const str& words)
{
    str greatest;
    for (int n = 0;; n++) {
        const str word = words.word(n, str(" "));
        if (word.empty()) return greatest;
        if (greatest < word) greatest = word;
    }
}

}  // namespace

str user_state_json(int account)
{
    bool online = false;
    for (const websocket_client& client : open_clients())
        if (client.user == account) online = true;
    return str::sprintf("{\"action\":\"user-state\",\"type\":%j,\"account\":%j,\"chatstatus\":%j",
                        str::make_arg(users.get(account, users_col::type)), str::make_arg(account_name(account)),
                        str::make_arg(str(online ? "online" : "offline"))) +
           account_state(account, true) + "}";
}

str call_state_json(const domain_reader& reader, int domain, int user)
{
    const std::set<int> calls = reader.calls(domain);
    str document("{\"action\":\"call-state\",\"calls\":[");
    bool first = true;
    for (int call : calls) {
        const std::set<int> call_legs = legs.select(legs_col::ref, str(call, 1));
        int user_leg = 0;
        if (user != 0) {
            for (int leg : call_legs)
                if (legs.get(leg, legs_col::ext).to_int() == user) {
                    user_leg = leg;
                    break;
                }
            if (user_leg == 0) continue;
        }
        str trunk;
        for (int leg : call_legs) {
            const str trunk_id = legs.get(leg, legs_col::trunk);
            if (trunk_id.empty()) continue;
            trunk = trunks.get(trunk_id.to_int(), trunks_col::name);
            break;
        }
        const str modes = user_leg != 0 ? legs.get(user_leg, legs_col::rm) : str();
        const str rec = modes.empty() ? str("none") : greatest_word(modes);
        if (!first) document += ",";
        first = false;
        document += str::sprintf(
            "{\"id\":%d,\"from\":%j,\"to\":%j,\"start\":%j,\"domain\":%j,\"rec\":%j,\"cmc\":%j,\"priority\":%j,"
            "\"trunk\":%j,\"callstate\":%j,\"state\":%j}",
            str::make_arg(call), str::make_arg(cobjs.get(call, cobjs_col::from)), str::make_arg(cobjs.get(call, cobjs_col::to)),
            str::make_arg(cobjs.get(call, cobjs_col::ss)),
            str::make_arg(domain_name(cobjs.get(call, cobjs_col::domain).to_int())), str::make_arg(rec),
            str::make_arg(cobjs.get(call, cobjs_col::cmc)), str::make_arg(cobjs.get(call, cobjs_col::priority)),
            str::make_arg(trunk), str::make_arg(user_leg != 0 ? legs.get(user_leg, legs_col::state) : str()),
            str::make_arg(cobjs.get(call, cobjs_col::state)));
    }
    return document + "]}";
}

void push_user_state(int account, int domain)
{
    std::optional<str> document;
    for (const websocket_client& client : open_clients()) {
        if (client.domain != domain || !state_push_hooks.send_websocket_text) continue;
        if (!domain_reader(client.role).reaches_domain(domain)) continue;
        // A user sees another account's state only where that account's
        // dialog_subscribe admits them, as a phone sees its lamps.
        if (!client.administrator && client.user != 0 && !dialog_subscribe_allowed(account, client.user)) continue;
        if (!document) document = user_state_json(account);
        state_push_hooks.send_websocket_text(client.connection, *document);
    }
    if (domains.get(domain, domains_col::notification_url).empty()) return;
    if (!document) document = user_state_json(account);
    post_to_notification_urls(domain, *document);
}

void push_call_state(int domain)
{
    for (const websocket_client& client : open_clients()) {
        if (client.topic != "calls" && client.topic != "accounts") continue;
        if (!state_push_hooks.send_websocket_text) break;
        // A session that may not see the domain is not told that its calls
        // changed, nor shown them.
        const domain_reader reader(client.role);
        if (!reader.reaches_domain(domain)) continue;
        if (client.domain == domain)
            state_push_hooks.send_websocket_text(client.connection,
                                                 call_state_json(reader, domain, client.session_account));
        else if (client.domain == 0)
            state_push_hooks.send_websocket_text(client.connection, call_state_json(reader, 0, client.session_account));
    }
    if (domains.get(domain, domains_col::notification_url).empty()) return;
    // The domain's own receivers hear of its own calls.
    post_to_notification_urls(domain, call_state_json(domain_reader(writer_role::domain_admin), domain, 0));
}

void push_state_done(const str&, const str&, const str&, int, const str&, const http_headers&) {}
