// Route sets of a call leg (RFC 3261 12.1 and 16.12): one per remote tag,
// since an INVITE may be answered by several forks before one wins; the
// empty tag holds the initial route of a call the engine makes. Learned
// from the peer's INVITE and from the responses to ours, logged on request,
// and applied to every request the leg sends. srv_run_mutex held.
#include "core/string/str.h"
#include "media/ports/call_port.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/registration/reg_in.h"
#include "sip/registration/trunk.h"
#include "sip/transport/sip_connection.h"

namespace {

// Read once it has a value: the routing log is chosen at start-up.
bool routing_log_enabled() REQUIRES(srv_run_mutex)
{
    // Never destroyed: a leg may log while the process exits.
    static str& value = *new str;
    if (value.empty()) value = srv_read_registry(setting::log_sip_routing);
    return value == "true";
}

// "sip:" and the address (IPv6 in brackets) with its port, and the
// transport. The port stays: a peer that registered from port 5070 is not
// listening on 5060.
str proxy_of(const ip_port& address, const transport_type& transport)
{
    return str::sprintf("sip:%s;transport=%s", str::make_arg(ip_port_to_text(address)),
                        str::make_arg(transport.serialize()));
}

}  // namespace

void call_port::set_initial_route(const std::vector<from_to_spec>& routes, const str& proxy,
                                  const str& registration)
{
    srv_run_mutex.must_own();
    route_sets[str()].routes = routes;
    outbound_proxy = proxy;
    // The phone called through its registration is the peer the dialog
    // answers, wherever its NAT moves it.
    peer_registration = registration;

    if (registration.empty()) {
        const trunk* line = trunk_name.empty() ? nullptr : find_srvtrunk(trunk_name);
        if (line != nullptr && line->flow_transport.valid()) {
            // The registrar answered from this flow; calls must leave the same
            // way or a NAT in between will not let the answers back in.
            outbound_proxy = proxy_of(line->flow_destination, line->flow_transport);
            log_port(*this, log_category::SIP, 9,
                     str::sprintf("Using outbound proxy %s because of registration trunk",
                                  str::make_arg(line->outbound_proxy)));
        }
    } else {
        auto found = reg_ins.find(registration);
        if (found != reg_ins.end()) {
            const reg_in& binding = found->second;
            if (remote_user_agent.empty()) remote_user_agent = binding.user_agent;
            if (binding.flow) {
                connection_key = binding.connection_key;
                const str source = ip_port_to_text(binding.source);
                // A stream flow only counts while its connection is open.
                if (binding.transport.is_udp() || find_sip_connection(source) != nullptr) {
                    outbound_proxy = proxy_of(binding.source, binding.transport);
                    route_via_proxy = true;
                    log_port(*this, log_category::SIP, 9,
                             str::sprintf("Using outbound proxy %s because of flow-label",
                                          str::make_arg(outbound_proxy)));
                }
            }
        }
    }
    log_route_set(str());
}

void call_port::learn_route_set(const sip_message& message)
{
    srv_run_mutex.must_own();
    if (message.is_request) {
        if (message.contacts.empty()) return;
        const str key = message.from.tag();
        route_set& entry = route_sets[key];
        if (entry.learned) {
            // A target refresh (RFC 3261 12.2.2): only INVITE moves the target.
            if (message.method == "INVITE") {
                if (entry.routes.empty()) entry.routes.push_back(message.contacts.front());
                else entry.routes.back() = message.contacts.front();
            }
        } else {
            entry.routes = message.record_routes;
            entry.routes.push_back(message.contacts.front());
        }
        entry.learned = true;
        log_route_set(key);
        return;
    }

    if (message.status >= 300) {
        log_route_set(str());
        return;
    }
    const str key = message.to.tag();
    from_to_spec target;
    if (!message.contacts.empty()) {
        target = message.contacts.front();
    } else {
        auto own = route_sets.find(key);
        if (own == route_sets.end()) own = route_sets.find(str());
        if (own == route_sets.end() || own->second.routes.empty()) return;
        target = own->second.routes.back();
    }
    route_set& entry = route_sets[key];
    if (!entry.learned) {
        // The UAC sees the Record-Route entries in the reverse order of the
        // path (RFC 3261 12.1.2).
        entry.routes.assign(message.record_routes.rbegin(), message.record_routes.rend());
        entry.routes.push_back(target);
        entry.learned = message.status >= 200;
    }
    log_route_set(key);
}

void call_port::log_route_set(const str& tag)
{
    srv_run_mutex.must_own();
    if (!routing_log_enabled()) return;
    str text;
    for (const auto& [key, entry] : route_sets) {
        text += key.empty() ? str("Route:") : str::sprintf("Route %s:", str::make_arg(key));
        bool first = true;
        for (const from_to_spec& route : entry.routes) {
            if (!first) text += ",";
            first = false;
            text += " ";
            text += route.name_addr();
        }
        if (entry.learned) text += " (fixed)";
        text += "\r\n";
    }
    if (!outbound_proxy.empty()) text += str::sprintf("Outbound Proxy: %s\r\n", str::make_arg(outbound_proxy));

    const str line = tag.empty() ? str::sprintf("Port %d: Route Set:", str::make_arg(index))
                                 : str::sprintf("Port %d: Route Set (tag=%s):", str::make_arg(index), str::make_arg(tag));
    log_add_with_domain(log_category::SIP, 5, domain, line, text);
}

bool call_port::apply_route_set(sip_message& request) const
{
    const str& key = request.to.tag();
    bool initial = key.empty();
    auto found = route_sets.find(key);
    if (found == route_sets.end() && request.method == "ACK") {
        // The ACK of a failed INVITE whose response brought a tag no route set
        // was made for.
        found = route_sets.find(str());
        initial = true;
    }
    if (found == route_sets.end() || found->second.routes.empty()) return false;

    const std::vector<from_to_spec>& routes = found->second.routes;
    if (routes.front().addr_spec().has_parameter(str("lr"))) {
        request.routes.assign(routes.begin(), routes.end() - 1);
        request.request_uri = routes.back().addr_spec();
        request.strict_route = false;
    } else {
        // A strict router expects itself in the request URI (RFC 3261
        // 16.12.1.1), the remote target last among the routes.
        request.routes.assign(routes.begin() + 1, routes.end());
        request.request_uri = routes.front().addr_spec();
        request.strict_route = true;
    }
    if (initial || route_via_proxy) request.outbound_proxy = outbound_proxy;
    return true;
}
