// The request router: gives each received request a To tag where it needs
// one, trusts TLS requests of registered phones, takes new calls into a call
// leg (after the admission limits), hands in-dialog requests to their leg,
// REGISTER and SUBSCRIBE to the registrar, MESSAGE to the control half, and
// answers the rest itself.

#include "sip/routing/request_router.h"

#include "sip/routing/held_messages.h"

#include <utility>

#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/engine_messages.h"
#include "sip/message/header_check.h"
#include "sip/message/sip_message.h"
#include "sip/registration/register_handling.h"
#include "sip/registration/trunk.h"
#include "sip/routing/call_admission.h"
#include "sip/routing/held_messages.h"
#include "sip/routing/plug_and_play.h"
#include "sip/transaction/branch_tag.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/response_router.h"
#include "sip/transaction/send_packet.h"
#include "sip/transport/sip_connection.h"
#include "sip/transport/sip_identity.h"
#include "sip/transport/sip_intake.h"
#include "sip/transport/call_leg_slots.h"

request_router_functions request_router_hooks;
VANTREL_BOUNDARY(request_router_hooks, port_local_tag, port_domain_id, port_calls_loopback, allocate_call_port,
                 prepare_incoming_call, get_ice_credentials, set_ice_credentials, set_outbound_proxy, admit_request,
                 handle_request,
                 port_state_code, get_vq_report, erase_call_port, find_trunk, authenticate_sip_request,
                 handle_register_request, find_registration_by_source)

namespace {

const char* const allowed_methods = "INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE";
// The option tags a caller may require of a call (RFC 3261 8.2.2.3); the
// registrar answers its own.
const char* const call_options[] = {"100rel", "replaces", "norefersub"};

bool valid_slot(int slot)
{
    return slot >= 0 && slot < call_leg_slots;
}

// Lines go to the system log and, when it asks for them, to the log of the
// domain named; nothing is formatted unless one of them takes the line.
bool wanted(int category, int level, int domain)
{
    return log_enabled(category, level) || (domain > 0 && log_enabled_for_domain(category, level, domain));
}

void write_line(int category, int level, int domain, const str& text, const str& attachment = empty_str)
{
    log_add_with_domain(category, level, domain, text, attachment);
}

void log_sip(int level, int domain, const char* text)
{
    if (wanted(log_category::SIP, level, domain)) write_line(log_category::SIP, level, domain, str(text));
}

sip_message answer(const sip_message& request, int status, const char* reason)
{
    return sip_message(status, str(reason), request);
}

str source_text(const sip_message& request)
{
    return transport_ip_port_to_text(request.transport, request.source);
}

int find_port(const str& call_id, const str& local_tag, const str& remote_tag)
{
    return sip_intake.find_port != nullptr ? sip_intake.find_port(call_id, local_tag, remote_tag) : -1;
}

int find_dialog(const str& call_id, const str& local_tag, const str& remote_tag)
{
    return sip_intake.find_dialog != nullptr ? sip_intake.find_dialog(call_id, local_tag, remote_tag) : -1;
}

str port_local_tag(int slot)
{
    return request_router_hooks.port_local_tag != nullptr ? request_router_hooks.port_local_tag(slot) : str();
}

int port_domain_id(int slot)
{
    return request_router_hooks.port_domain_id != nullptr ? request_router_hooks.port_domain_id(slot) : 0;
}

bool port_calls_loopback(int slot)
{
    return request_router_hooks.port_calls_loopback != nullptr && request_router_hooks.port_calls_loopback(slot);
}

str find_trunk(const sip_message& request, bool& proven)
{
    proven = false;
    return request_router_hooks.find_trunk != nullptr ? request_router_hooks.find_trunk(request, proven) : str();
}

str find_trunk(const sip_message& request)
{
    bool proven = false;
    return find_trunk(request, proven);
}

// A trunk the source itself showed; a domain-only claim is no one's yet.
bool from_proven_trunk(const sip_message& request)
{
    bool proven = false;
    const str trunk = find_trunk(request, proven);
    return !trunk.empty() && proven;
}

void report_success(const sip_message& request)
{
    int kind = request.transport.is_udp() ? bw_transport::sip_udp : bw_transport::sip_stream;
    authentication_result(rtimestamp::now(), request.source, 0, kind, empty_str);
}

// The Event package: the value before its parameters, trimmed, lower case.
str event_package(const str& event)
{
    int semicolon = event.find(";");
    str package = semicolon >= 0 ? event.leftstr(semicolon) : event;
    return package.trim(str(" \t\r\n")).to_lower();
}

// Content types are compared without parameters and ignoring case, so that
// "X-PBX-Config; charset=utf-8" is the configuration type as much as the
// bare word is.
bool configuration_type(const str& content_type)
{
    int semicolon = content_type.find(";");
    str type = semicolon >= 0 ? content_type.leftstr(semicolon) : content_type;
    return type.trim(str(" \t\r\n")).word(0, str(" \t")).equals_nocase("x-pbx-config");
}

// A request of a registration or subscription that came without our tag
// gets the one its binding's first request got: the answers of one binding
// carry one tag, and a subscription's NOTIFY names the dialog its 200 made
// even when a challenge came between.
reg_in& binding_of(sip_message& request, bool arrived_with_tag) REQUIRES(srv_run_mutex)
{
    reg_in& binding = find_or_make_binding(request);
    if (arrived_with_tag) return binding;
    // The binding keeps its To as text alone: its tag is parsed out once.
    const str tag = binding.to.tag();
    if (!tag.empty()) request.to.set_tag(tag);
    return binding;
}

sip_message route_registration(sip_message& request, bool arrived_with_tag) REQUIRES(srv_run_mutex)
{
    str event = request.get_other_header("Event", "o");
    str package = event_package(event);
    if (package == "ua-profile") {
        if (srv_read_registry(setting::multicast) == "true") {
            log_sip(3, 0,
                    "Received SUBSCRIBE for plug and play. SIP multicast support is set to handle plug and play.");
            answer_pnp_subscribe(request, event, request.source);
            return sip_message();
        }
        log_sip(3, 0,
                "Received SUBSCRIBE for plug and play. SIP multicast support is NOT set to handle plug and play.");
    } else if (package == "x-kvir-discover") {
        if (srv_read_registry(setting::multicast) != "false") {
            log_sip(3, 0, "Received SUBSCRIBE for discovery. SIP multicast support is set to handle discovery.");
            answer_discovery_subscribe(request, request.source);
            return sip_message();
        }
        log_sip(3, 0, "Received SUBSCRIBE for discovery. SIP multicast support is NOT set to handle discovery.");
    }

    int usable = 0;
    bool star = false;
    for (const from_to_spec& contact : request.contacts) {
        if (is_star_contact(contact)) star = true;
        else if (usable_contact(contact)) usable++;
    }
    if (request_router_hooks.handle_register_request == nullptr) {
        if (usable == 1) return answer(request, 501, "Not Supported");
        return star ? answer(request, 200, "Ok") : answer(request, 500, "Expecting One Contact");
    }
    // "*" ends every registration of the address of record: the registrar
    // checks it like any REGISTER and the control half, which keeps them
    // all, removes them.
    const bool unregister = usable == 0 && star && request.contacts.size() == 1 && request.method == "REGISTER";
    if (unregister) {
        request_router_hooks.handle_register_request(binding_of(request, arrived_with_tag), request);
        return sip_message();
    }
    // A REGISTER without Contact queries the bindings: the registrar checks
    // it like any other before it answers.
    const bool query = request.method == "REGISTER" && request.contacts.empty();
    if (usable != 1 && !query) return star ? answer(request, 200, "Ok") : answer(request, 500, "Expecting One Contact");
    request_router_hooks.handle_register_request(binding_of(request, arrived_with_tag), request);
    return sip_message();
}

sip_message route_message(sip_message& request) REQUIRES(srv_run_mutex)
{
    // A retransmission of a MESSAGE that waits for the control half is the
    // same request: it is neither checked again nor answered here.
    if (holds_message(request)) return sip_message();
    bool authenticated = request.authenticated;
    str trunk = find_trunk(request);
    if (!trunk.empty()) {
        srv_run_mutex.must_own();
        if (request_router_hooks.authenticate_sip_request != nullptr &&
            request_router_hooks.authenticate_sip_request(trunk, request)) {
            return sip_message();
        }
    }
    if (!authenticated && configuration_type(request.content_type)) {
        return answer(request, 403, "Authentication Required");
    }
    str subject = request.get_other_header("Subject", "s");
    str body = request.bodies.empty() ? str() : request.bodies.front();
    str registration = request_router_hooks.find_registration_by_source != nullptr
                           ? request_router_hooks.find_registration_by_source(request)
                           : str();
    const str type = request.content_type.field(0, ';').trim(str(" \t\r\n")).to_lower();
    const bool waits = type != "application/x-buttons" && type != "application/soap+xml";
    // Only a registration proves who sends: an untrusted sender without
    // one is refused here, the same whatever it names, and holds nothing.
    if (waits && registration.empty() && !authenticated) {
        if (wanted(log_category::SIP, 5, 0)) {
            write_line(log_category::SIP, 5, 0,
                       str::sprintf("Message to %s not delivered: the sender has no registration",
                                    str::make_arg(request.to.addr_spec().serialize())));
        }
        return answer(request, 403, "Forbidden");
    }
    // Button presses and SOAP requests of a phone are taken at once; a
    // message for a person waits until the call logic says whether it found
    // the number and a registration to deliver it to.
    const uint32_t number = waits ? hold_message(request) : 0;
    if (waits && number == 0) return sip_message();
    // The To as the sender wrote it: our tag names no party.
    from_to_spec to = request.to;
    to.clear_tag();
    post_message(request.from.name_addr(), to.name_addr(), request.content_type, body, subject, registration,
                 number != 0 ? str(int(number), 1) : str());
    if (waits) {
        if (!registration.empty()) report_success(request);
        return sip_message();
    }
    sip_message ok = answer(request, 200, "Ok");
    if (!registration.empty()) report_success(request);
    return ok;
}

sip_message route_options(const sip_message& request) REQUIRES(srv_run_mutex)
{
    bool known = srv_read_registry(setting::out_of_dialog_options) == "true" ||
                 ipadr2regs.holds(source_text(request)) || from_proven_trunk(request);
    if (!known) return sip_message();
    sip_message ok = answer(request, 200, "Ok");
    ok.set_other_header(str("Allow"), str(allowed_methods));
    return ok;
}

// The leg's outbound proxy: the flow a registered phone keeps open, or the
// real source of a UDP request behind a NAT.
void fix_outbound_proxy(const sip_message& request, int slot)
{
    void (*set_proxy)(int, const str&) = request_router_hooks.set_outbound_proxy;
    int domain = port_domain_id(slot);
    str peer = ip_port_to_text(request.source);
    if (request.transport.is_reliable()) {
        srv_run_mutex.must_own();
        sip_connection* connection = find_sip_connection(peer);
        if (connection == nullptr) return;
        for (const str& call_id : connection->registrations) {
            auto found = reg_ins.find(call_id);
            if (found == reg_ins.end()) continue;
            str proxy = str("sip:") + peer + ";transport=" + found->second.transport.serialize();
            if (set_proxy != nullptr) set_proxy(slot, proxy);
            if (wanted(log_category::SIP, 9, domain)) {
                write_line(log_category::SIP, 9, domain,
                           str::sprintf("Using outbound proxy %s because of flow-label", str::make_arg(proxy)));
            }
        }
    } else if (request.transport.is_udp() && !request.received.empty()) {
        str proxy = str("sip:") + peer + ";transport=udp";
        if (set_proxy != nullptr) set_proxy(slot, proxy);
        if (wanted(log_category::SIP, 8, domain)) {
            write_line(log_category::SIP, 8, domain,
                       str::sprintf("Using outbound proxy %s because UDP packet source did not match the via header",
                                    str::make_arg(proxy)));
        }
    }
}

sip_message route_in_dialog(sip_message& request, bool control_half)
{
    const request_router_functions& hooks = request_router_hooks;
    const int slot = request.port_slot;
    // A new call's leg has no domain yet; its carrier's (set at the
    // intake) stays until it has.
    if (const int port_domain = port_domain_id(slot); port_domain != 0 || request.domain_id == 0)
        request.domain_id = port_domain;
    // A request of a call: whatever its handling logs is about the call's
    // domain.
    const log_domain_scope call_domain(request.domain_id);
    if (request.to.tag().empty()) {
        str tag = port_local_tag(slot);
        if (!tag.empty()) request.to.set_tag(tag);
    }
    // A request from someone who is not the leg's peer moves nothing: not
    // the call, not its media, not the guard's count of the source.
    if (hooks.admit_request != nullptr && !hooks.admit_request(slot, request, control_half)) return sip_message();
    report_success(request);
    if (hooks.handle_request != nullptr) hooks.handle_request(slot, request);
    bool rejected_ack =
        request.method == "ACK" && hooks.port_state_code != nullptr && hooks.port_state_code(slot) >= 300;
    if (request.method == "BYE" || rejected_ack) {
        str report = hooks.get_vq_report != nullptr ? hooks.get_vq_report(slot) : str();
        post_dialog_hangup(slot, str("reject"), report);
        if (hooks.erase_call_port != nullptr) hooks.erase_call_port(slot);
    }
    return sip_message();
}

// A public call page's INVITE arrives over the control half's own link,
// which posts it only once the page showed the line code of its browser
// trunk: that line names the trunk the call comes in on. The browser's
// address proves nothing here, so the line is taken from this link alone.
str browser_page_trunk(const sip_message& request) REQUIRES(srv_run_mutex)
{
    const str line = request.request_uri.get_parameter(str("line"));
    if (line.empty()) return str();
    const auto entry = trunk_line_index.find(line);
    const trunk* lined = entry == trunk_line_index.end() ? nullptr : find_srvtrunk(entry->second);
    if (lined == nullptr || lined->disabled || lined->type != "wrtc") return str();
    return lined->name;
}

sip_message route_new_call(sip_message& request, const str& packet, bool control_half, bool arrived_with_tag,
                           const str& trunk) REQUIRES(srv_run_mutex)
{
    const request_router_functions& hooks = request_router_hooks;
    if (request.contacts.empty()) return answer(request, 400, "Bad Request");
    // Here only the source's own rate: a caller that never authenticates
    // must not use up the calls the others may make. The global rate counts
    // a call once it is authenticated or its trunk proven (the call leg).
    if (!control_half && source_invite_rate_exceeded(request.source.address)) {
        log_sip(3, 0, "DoS protection: Not accepting more calls");
        return answer(request, 503, "Temporarily Unavailable");
    }
    if (cpu_limit_exceeded()) {
        log_sip(3, 0, "CPU limit: Not accepting more calls");
        return answer(request, 503, "Temporarily Unavailable");
    }
    // After the limits, so that such INVITEs count against the rate.
    if (arrived_with_tag) return answer(request, 481, "Call/Transaction Does Not Exist");
    int slot = hooks.allocate_call_port != nullptr ? hooks.allocate_call_port(request.call_id, request.to.tag()) : -1;
    if (!valid_slot(slot)) {
        log_sip(3, 0, "No call ports: Not accepting more calls");
        return answer(request, 503, "Temporarily Unavailable");
    }
    request.port_slot = slot;

    incoming_call call;
    if (trunk.empty()) {
        call.trunk = control_half ? browser_page_trunk(request) : str();
        if (call.trunk.empty())
            call.trunk = find_trunk(request, call.trunk_proven);
        else
            call.trunk_proven = true;
    } else {
        call.trunk = trunk;
        call.trunk_proven = true;  // our own call come back
    }
    sip_identity(call.local, request.socket_name, request.transport, request.source.address);
    call.peer = source_text(request);
    call.browser_link = control_half;
    if (hooks.prepare_incoming_call != nullptr) hooks.prepare_incoming_call(slot, request, packet, call);

    if (!request.sdps.empty() && hooks.set_ice_credentials != nullptr) {
        port_ice_credentials ice;
        if (hooks.get_ice_credentials != nullptr) hooks.get_ice_credentials(slot, ice);
        apply_ice_rule(request, ice);
        hooks.set_ice_credentials(slot, ice);
    }
    fix_outbound_proxy(request, slot);
    return route_in_dialog(request, control_half);
}

// The options the request requires that no call here supports, comma
// separated; empty when it requires none of those.
str unsupported_options(const sip_message& request)
{
    str unsupported;
    for (const str& item : request.get_other_headers(str_view("Require"), str_view(""), true, ',')) {
        const str tag = item.trim(str(" \t\r\n"));
        bool known = tag.empty();
        for (const char* option : call_options) known = known || tag.equals_nocase(str(option));
        if (!known) unsupported += (unsupported.empty() ? str() : str(", ")) + tag;
    }
    return unsupported;
}

// What a request asks of the call logic that no call here can give is
// refused before it reaches any: an option it requires (420, naming it),
// or two dialogs to replace (RFC 3891 3: 400). ACK and CANCEL are never
// refused this way (RFC 3261 8.2.2.3).
sip_message refuse_unusable(sip_message& request) REQUIRES(srv_run_mutex)
{
    const str& method = request.method;
    if (method == "ACK" || method == "CANCEL" || method == "REGISTER" || method == "SUBSCRIBE" ||
        method == "PUBLISH")
        return sip_message();
    const str unsupported = unsupported_options(request);
    // Two lines or one line of two values alike: a Call-ID holds no comma.
    const bool two_replaces =
        method == "INVITE" && request.get_other_headers(str_view("Replaces"), str_view(""), true, ',').size() > 1;
    if (unsupported.empty() && !two_replaces) return sip_message();
    if (request.to.tag().empty()) tag_answer(request);
    if (!unsupported.empty()) {
        sip_message refusal = answer(request, 420, "Bad Extension");
        refusal.add_other_header(str("Unsupported"), unsupported);
        return refusal;
    }
    return answer(request, 400, "Bad Request");
}

sip_message route_out_of_dialog(sip_message& request) REQUIRES(srv_run_mutex)
{
    const str& method = request.method;
    if (method == "ACK") return sip_message();
    // Phones reuse their REGISTER's Call-ID for MESSAGE, OPTIONS and
    // NOTIFY: these are answered as any other request outside a dialog, and
    // none of them touches the registration.
    if (method == "NOTIFY") return answer(request, 404, "Not Available");
    if (method == "MESSAGE") return route_message(request);
    if (method == "OPTIONS") return route_options(request);
    // The requests of a call that name no call here (RFC 3261 12.2.2; the
    // methods Allow lists are not "not supported").
    if (method == "BYE" || method == "CANCEL" || method == "INFO" || method == "UPDATE" || method == "PRACK" ||
        (method == "REFER" && !request.to.tag().empty()))
        return answer(request, 481, "Call/Transaction Does Not Exist");
    return answer(request, 501, "Not Supported");
}

}  // namespace

// 400 for a request whose header lines do not parse. Its From and To are
// written from their addresses alone, so that nothing of the bad text goes
// back out, and To carries the tag of the dialog it would have made.
sip_message refuse_bad_headers(sip_message& request, const str& fault) REQUIRES(srv_run_mutex)
{
    if (wanted(log_category::SIP, 5, 0)) {
        write_line(log_category::SIP, 5, 0,
                   str::sprintf("Bad Request from %s: %s", str::make_arg(source_text(request)), str::make_arg(fault)));
    }
    if (request.to.tag().empty()) tag_answer(request);
    sip_message response = answer(request, 400, "Bad Request");
    for (from_to_spec* party : {&response.from, &response.to}) {
        const str tag = party->tag();
        from_to_spec bare(party->addr_spec());
        if (!name_addr_well_formed(bare.name_addr()) || bare.addr_spec().serialize().contains('"')) {
            bare = from_to_spec(str("<sip:invalid@invalid.invalid>"));
        }
        if (!tag.empty()) bare.set_tag(tag);
        *party = bare;
    }
    return response;
}

returning_invite classify_returning_invite(bool own_leg, bool leg_calls_loopback, bool from_loopback_address,
                                           const str& loop_detection)
{
    if (!own_leg) return returning_invite::new_call;
    // Only the loopback address delivers what the loopback proxy sent; the
    // same identifiers from anywhere else went through another hop.
    if (leg_calls_loopback && from_loopback_address) return returning_invite::loopback_call;
    return loop_detection == "false" ? returning_invite::loopback_call : returning_invite::loop;
}

sip_message route_request(sip_message& request, const str& packet, bool control_half)
{
    if (request.vias.empty()) return sip_message();
    // Header lines that do not parse are refused before anything acts on
    // them or writes them back.
    if (const str fault = header_fault(packet); !fault.empty()) return refuse_bad_headers(request, fault);
    // A REGISTER or SUBSCRIBE is checked by the registrar, whatever its
    // connection.
    if (request.method != "REGISTER" && request.method != "SUBSCRIBE") authenticate_by_connection(request);
    if (control_half) request.authenticated = true;

    if (sip_message refusal = refuse_unusable(request); !refusal.empty()) return refusal;

    str trunk;
    const str& method = request.method;
    const bool arrived_with_tag = !request.to.tag().empty();
    // A request in a dialog names it by the Call-ID and both tags (RFC 3261
    // 12.2.2): a leg that one tag alone finds is not its dialog, and the
    // request names none (481).
    if (arrived_with_tag) request.port_slot = find_dialog(request.call_id, request.to.tag(), request.from.tag());
    if (!arrived_with_tag) {
        if (method == "CANCEL") {
            if (valid_slot(request.port_slot)) {
                str tag = port_local_tag(request.port_slot);
                if (!tag.empty()) request.to.set_tag(tag);
            }
        } else if (method == "INVITE") {
            // This system's own call come back: its From tag is one of our
            // local tags.
            const int own = find_port(request.call_id, request.from.tag(), empty_str);
            const bool own_leg = valid_slot(own);
            switch (classify_returning_invite(own_leg, own_leg && port_calls_loopback(own),
                                              from_loopback_address(request.source),
                                              own_leg ? srv_read_registry(setting::loop_detection) : str())) {
            case returning_invite::loop:
                tag_answer(request);
                request.port_slot = own;
                return answer(request, 482, "Loop Detected");
            case returning_invite::loopback_call:
                trunk = "lo";
                break;
            case returning_invite::new_call:
                break;
            }
            int existing = find_port(request.call_id, empty_str, request.from.tag());
            if (valid_slot(existing)) {
                int domain = port_domain_id(existing);
                log_sip(8, domain, "Tagging request with existing tag");
                str tag = port_local_tag(existing);
                if (!tag.empty()) request.to.set_tag(tag);
                request.port_slot = existing;
                request.domain_id = domain;
            } else {
                tag_answer(request);
            }
        } else if (method == "REGISTER" || method == "SUBSCRIBE" || method == "PUBLISH" || method == "OPTIONS" ||
                   method == "MESSAGE") {
            tag_answer(request);
        }
    }

    if (method == "REGISTER" || method == "SUBSCRIBE") return route_registration(request, arrived_with_tag);
    if (method == "INVITE" && !valid_slot(request.port_slot)) {
        return route_new_call(request, packet, control_half, arrived_with_tag, trunk);
    }
    if (valid_slot(request.port_slot)) return route_in_dialog(request, control_half);
    // A NOTIFY or MESSAGE that names a dialog no leg holds (RFC 3261 12.2.2).
    if (arrived_with_tag && (method == "NOTIFY" || method == "MESSAGE"))
        return answer(request, 481, "Call/Transaction Does Not Exist");
    return route_out_of_dialog(request);
}

void travel_forward(sip_message& request, const str& packet, bool control_half)
{
    // Everything the router answers itself leaves no state behind.
    sip_message response = route_request(request, packet, control_half);
    if (!response.empty()) send_stateless_response(response);
}
