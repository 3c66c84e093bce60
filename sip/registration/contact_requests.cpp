// What the engine sends to a registered contact: NOTIFY of an event (in the
// subscription's dialog, or in a dialog of its own per event for a
// registration), MESSAGE and other out-of-dialog requests, all routed along
// the Path or Record-Route entries the binding learnt and, for a flow, back
// to the address and transport the device registered from. Also the
// registration a received request came from.
#include "sip/transaction/branch_tag.h"
#include "sip/registration/contact_requests.h"

#include <algorithm>

#include "core/text/random.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/sync/mutex.h"
#include "sip/message/placeholder_contact.h"
#include "sip/message/sip_message.h"
#include "sip/registration/reg_in.h"
#include "sip/transaction/dialog_cseq.h"
#include "sip/transaction/send_packet.h"

namespace {

// The Call-ID of the NOTIFY requests of one event: 8 random characters and
// "@pbx".
constexpr int notify_call_id_length = 8;

const str header_blanks(" \t\r\n");

bool is_multipart_mixed(const str& content_type)
{
    return content_type.field(0, ';').trim(header_blanks).to_lower() == "multipart/mixed";
}

}  // namespace

void reg_in::send_notify(const str& event_name, const str& content_type, const str& body)
{
    srv_run_mutex.must_own();
    // The subscription's own event belongs to its dialog; every other event
    // gets a dialog of its own, kept as long as the binding.
    const bool own_event = event_name == event;
    str notify_call_id;
    if (own_event) {
        notify_call_id = call_id;
    } else {
        auto& contexts = notify_contexts();
        auto context = contexts.find(event_name);
        if (context == contexts.end()) {
            const str id = random_string(notify_call_id_length) + "@pbx";
            context = contexts.emplace(event_name, notify_context{id}).first;
        }
        notify_call_id = context->second.call_id;
    }
    create_dialog_cseq(notify_call_id, to.tag(), false);

    sip_message notify(str("NOTIFY"), to, from, notify_call_id, str("NOTIFY"));
    notify.contacts.insert(notify.contacts.begin(), placeholder_transport_contact());
    notify.add_other_header(str("Event"), event_name);
    notify.content_type = content_type;
    notify.bodies.push_back(body);
    if (is_multipart_mixed(content_type)) notify.add_other_header(str("MIME-Version"), str("1.0"));
    if (own_event && timer.pending()) {
        // The time left is the one the 200 granted, counted down: the timer
        // runs the grace past it.
        const int left = std::max(0, timer.remaining_seconds() - binding_grace_seconds);
        notify.add_other_header(str("Subscription-State"), str("active;expires=") + str(left, 1));
    } else {
        // No subscription stands behind it (RFC 6665 §4.1.3): it ends
        // whatever the device thought, and opens no dialog.
        notify.add_other_header(str("Subscription-State"), str("terminated;reason=noresource"));
        notify.to.clear_tag();
    }
    set_request_route(notify);
}

void reg_in::send_final_notify()
{
    srv_run_mutex.must_own();
    create_dialog_cseq(call_id, to.tag(), false);
    sip_message notify(str("NOTIFY"), to, from, call_id, str("NOTIFY"));
    notify.contacts.insert(notify.contacts.begin(), placeholder_transport_contact());
    notify.add_other_header(str("Event"), event_params.empty() ? event : event + ";" + event_params);
    // The subscriber ended it (or asked for the state once): "timeout" says
    // that no refresh is to follow, and a subscriber may subscribe again.
    notify.add_other_header(str("Subscription-State"), str("terminated;reason=timeout"));
    set_request_route(notify);
}

void reg_in::send_request(const str& method, const str& to_text, const str& from_text, const str& request_call_id,
                          const str& content_type, const str& body, const std::map<str, str>& headers)
{
    srv_run_mutex.must_own();
    sip_message request(method, from_to_spec(from_text), from_to_spec(to_text), request_call_id, method);
    if (request.from.tag().empty()) request.from.set_tag(new_tag());
    for (const auto& [name, value] : headers) request.set_other_header(name, value);
    request.contacts.insert(request.contacts.begin(), placeholder_transport_contact());
    request.content_type = content_type;
    request.bodies.push_back(body);
    set_request_route(request);
}

void reg_in::set_request_route(sip_message& request)
{
    srv_run_mutex.must_own();
    if (route_set.empty()) {
        if (binding_log_wanted(*this, log_category::SIP, 5)) {
            binding_log(*this, log_category::SIP, 5, str("Empty Route set, not sending NOTIFY"));
        }
        return;
    }
    request.routes.assign(route_set.begin(), route_set.end());
    if (request.routes.front().addr_spec().has_parameter(str("lr"))) {
        // Loose routing (RFC 3261 §16.12): the contact is the target, the
        // proxies on the Path stay in the Route.
        request.request_uri = request.routes.back().addr_spec();
        request.routes.pop_back();
        request.strict_route = false;
    } else {
        // A strict router takes the request-URI as its next hop.
        request.request_uri = request.routes.front().addr_spec();
        request.routes.erase(request.routes.begin());
        request.strict_route = true;
    }
    if (flow) {
        // Back over the flow the device registered from (RFC 5626): a NAT
        // lets nothing else in.
        request.outbound_proxy =
            str("sip:") + ip_port_to_text(source) + ";transport=" + transport.serialize();
        if (binding_log_wanted(*this, log_category::SIP, 9)) {
            binding_log(*this, log_category::SIP, 9,
                        str::sprintf("Using outbound proxy %s because of flow-label",
                                     str::make_arg(request.outbound_proxy)));
        }
    }
    request.socket_name = connection_key;
    // A challenge of the device is answered with the account's credentials,
    // and only for the realm the account lives in: a device must not obtain
    // an answer for another realm's challenge.
    request.auth_user = user;
    request.auth_password = password;
    request.auth_realm = realm;
    send_packet(request);
}

str find_registration_by_source(const sip_message& request)
{
    srv_run_mutex.must_own();
    const str user = request.from.addr_spec().get_user();
    str result;
    int matches = 0;
    auto range = ipadr2regs.equal_range(transport_ip_port_to_text(request.transport, request.source));
    for (auto entry = range.first; entry != range.second; ++entry) {
        auto found = reg_ins.find(entry->second);
        if (found == reg_ins.end() || !found->second.event.empty()) continue;
        if (found->second.from.addr_spec().get_user() != user) continue;
        result = entry->second;
        matches++;
    }
    if (matches > 1 && log_enabled(log_category::SIP, 5)) {
        log_add_message(log_category::SIP, 5, 0, str("Cannot determine from what registration the request was sent"),
                        empty_str);
    }
    return result;
}
