// In-dialog request handling of a call leg: loop check, the two questions to
// the control half (policy, then state) with the requests held meanwhile,
// the Digest check under the leg's policy, the peer's SDP, and the dispatch
// by method.
#include "sip/legs/received_requests.h"

#include <vector>

#include "server/engine_messages.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/sync/mutex.h"
#include "sip/legs/leg_answers.h"
#include "sip/legs/leg_glare.h"
#include "sip/message/sip_message.h"
#include "sip/registration/caller_nonces.h"
#include "sip/registration/contact_requests.h"
#include "sip/registration/digest_challenge.h"
#include "sip/registration/reg_in.h"
#include "sip/registration/router_duties.h"
#include "sip/registration/trunk.h"
#include "sip/registration/trunk_identification.h"
#include "sip/routing/call_admission.h"
#include "sip/transaction/message_repetition.h"
#include "sip/transaction/send_packet.h"
#include "sip/transaction/user_agent.h"

namespace {

const str blanks(" \t\r\n");

// A header parameter that is a number equal to 0; an absent one is none.
bool zero_parameter(const from_to_spec& entry, const char* name)
{
    const str value = entry.get_parameter(str(name));
    return value.is_number() && value.to_int() == 0;
}

bool alert_info_auto_answer(const from_to_spec& entry)
{
    if (entry.get_parameter(str("info")).to_lower() == "alert-autoanswer" && zero_parameter(entry, "delay")) {
        return true;
    }
    return zero_parameter(entry, "auto-answer") || zero_parameter(entry, "answer-after");
}

std::vector<from_to_spec> entries_of(const sip_message& request, const char* name)
{
    std::vector<from_to_spec> entries;
    for (const str& value : request.get_other_headers(str(name), str(), false, ',')) {
        split_name_addr_list(entries, value);
    }
    return entries;
}

str called_uri(const sip_message& request)
{
    const str called = request.get_other_header(str("P-Called-Party-ID"), str());
    if (!called.empty()) return from_to_spec(called).addr_spec().serialize();
    sip_uri uri = request.request_uri;
    return uri.serialize();
}

// Display name and address: the tag and the header's other parameters
// are the dialog's, not the party's.
str name_addr_of(const from_to_spec& party)
{
    from_to_spec bare(party.addr_spec());
    if (!party.display_name().empty()) bare.set_display_name(party.display_name());
    return bare.name_addr();
}

// The party the control half authenticates a new call as: the identity the
// caller prefers, else its From.
from_to_spec caller_identity(const sip_message& request)
{
    const str preferred = request.get_other_header(str("P-Preferred-Identity"), str());
    return preferred.empty() ? request.from : from_to_spec(preferred);
}

void send_trying(const sip_message& request) REQUIRES(srv_run_mutex)
{
    send_packet(sip_message(100, str("Trying"), request));
}

void ask_policy(const call_port& port, const sip_message& request) REQUIRES(srv_run_mutex)
{
    post_get_dialog_policy(port.index, name_addr_of(request.from), name_addr_of(request.to), called_uri(request),
                           port.trunk_name, request.get_other_header(str("P-Preferred-Identity"), str()),
                           find_registration_by_source(request),
                           transport_ip_port_to_text(request.transport, request.source),
                           request.get_other_header(str("P-Asserted-Identity"), str()),
                           request.get_other_header(str("Remote-Party-ID"), str()));
}

void ask_state(const call_port& port, const sip_message& request) REQUIRES(srv_run_mutex)
{
    post_get_dialog_state(port.index, port.call_id, name_addr_of(request.from), name_addr_of(request.to),
                          called_uri(request), port.trunk_name, request.get_other_header(str("Replaces"), str()),
                          port.send_codec, request.get_other_header(str("P-Preferred-Identity"), str()),
                          find_registration_by_source(request), asks_privacy(request),
                          transport_ip_port_to_text(request.transport, request.source), auto_answer_text(request),
                          request.get_other_header(str("P-Asserted-Identity"), str()),
                          request.get_other_header(str("Remote-Party-ID"), str()),
                          // The header is one to three digits (RFC 3261 20.22);
                          // whatever else a peer wrote is kept inside that.
                          request.max_forwards < 0 ? 0 : request.max_forwards > 255 ? 255 : request.max_forwards);
}

// 488 for an offer the leg cannot take (RFC 3261 21.4.26; 415 would name
// the body type), with the headers of every answer.
void refuse_media(call_port& port, const sip_message& request) REQUIRES(srv_run_mutex)
{
    sip_message response(488, str("Not Acceptable Here"), request);
    port.set_response_contact(response, request);
    const str agent = get_user_agent();
    if (!agent.empty()) response.add_other_header(str("User-Agent"), agent);
    if (!port.pai.empty()) response.add_other_header(str("P-Asserted-Identity"), port.pai);
    send_packet(response);
}

void dispatch(call_port& port, sip_message& request) REQUIRES(srv_run_mutex)
{
    const str& method = request.method;
    if (method == "INVITE") {
        // A repeat or an older INVITE: the transaction layer answers repeats.
        if (!port.received_invite.empty() && port.received_invite.cseq >= request.cseq) return;
        port.received_invite = request;
        port.handle_invite();
        return;
    }
    if (method == "CANCEL") {
        // A CANCEL names its INVITE by the transaction (RFC 3261 9.2): one
        // that matches none is answered 481 and cancels nothing.
        if (port.received_invite.empty() || !cancels_invite(request, port.received_invite)) {
            sip_message response(481, str("Call/Transaction Does Not Exist"), request);
            send_packet(response);
            return;
        }
        port.received_request = request;
        port.handle_cancel(request);
        return;
    }
    if (!port.received_request.empty() && port.received_request.cseq >= request.cseq) return;
    port.received_request = request;
    if (method == "BYE") port.handle_bye(request);
    else if (method == "INFO") port.handle_info(request);
    else if (method == "REFER") port.handle_refer(request);
    else if (method == "PRACK") port.handle_prack(request);
    else if (method == "UPDATE") port.answer_update(request);
    else if (method == "OPTIONS" || method == "NOTIFY") port.respond(200, str("Ok"), request.cseq, method);
    else port.respond(501, str("Not Implemented"), request.cseq, method);
}

}  // namespace

bool same_request(const sip_message& a, const sip_message& b)
{
    return a.cseq == b.cseq && a.cseq_method == b.cseq_method && a.from.tag() == b.from.tag();
}

bool asks_privacy(const sip_message& request)
{
    const str value = request.get_header(str_view("Privacy"));
    for (int n = 0;; n++) {
        const str item = value.word(n, str(" "));
        if (item.empty()) return false;
        const int semicolon = item.find(";");
        const str head = semicolon >= 0 ? item.leftstr(semicolon) : item;
        if (head.trim(blanks) == "id") return true;
    }
}

str auto_answer_text(const sip_message& request)
{
    for (const from_to_spec& entry : entries_of(request, "Alert-Info")) {
        if (alert_info_auto_answer(entry)) return str("true");
    }
    for (const from_to_spec& entry : entries_of(request, "Call-Info")) {
        if (zero_parameter(entry, "auto-answer") || zero_parameter(entry, "answer-after")) return str("true");
    }
    const str mode = request.get_other_header(str("Answer-Mode"), str());
    const int semicolon = mode.find(";");
    const str head = semicolon >= 0 ? mode.leftstr(semicolon) : mode;
    return head.trim(blanks).to_lower() == "auto" ? str("true") : str();
}

bool call_port::is_own_request(const sip_message& request) const
{
    return (!other_request.empty() && same_request(request, other_request)) ||
           (!invite_request.empty() && same_request(request, invite_request));
}

bool call_port::challenge_required(sip_message& request)
{
    if (request.authenticated) return false;
    if (!challenge_other && invite_sent) return false;
    const str& method = request.method;
    if (method == "ACK") return false;
    if (method == "CANCEL" && !challenge_cancel) return false;
    if (method == "BYE" && !challenge_bye) return false;
    // A caller the control half refused is never let in, not even where an
    // empty password would be accepted; it is challenged and refused like a
    // wrong password, under the realm and user the control half would have
    // given, so that a missing account answers as an existing one does.
    if (policy_refused) {
        const sip_uri caller = caller_identity(request).addr_spec();
        return digest_challenge(request, caller_nonces(caller.get_host(), caller.get_user(), request.source),
                                caller.get_host(), caller.get_user(), str(), digest_check::decoy);
    }
    const bool outside = outside_address_list(request, trusted);
    if (!trunk_name.empty()) {
        if (outside) {
            send_forbidden(request);
            return true;
        }
        if (trunk_proven) return false;
        // Only the request's domain named the trunk: anyone can write that,
        // so the request proves the trunk's own credentials. A trunk gone
        // since has none to prove.
        if (find_srvtrunk(trunk_name) == nullptr) {
            send_forbidden(request);
            return true;
        }
        return authenticate_sip_request(trunk_name, request);
    }
    // A source outside the account's address list learns no more than a
    // wrong password would tell it.
    return digest_challenge(request, caller_nonces(realm, username, request.source), realm, username, password,
                            outside ? digest_check::decoy : digest_check::account);
}

void call_port::note_peer(const sip_message& message)
{
    if (message.source.address.empty()) return;
    peer_source = transport_ip_port_to_text(message.transport, message.source);
    if (message.transport.is_reliable()) peer_connection = message.socket_name;
}

bool call_port::from_own_peer(const sip_message& request) const
{
    if (!peer_source.empty() && transport_ip_port_to_text(request.transport, request.source) == peer_source)
        return true;
    if (request.transport.is_reliable() && !peer_connection.empty() && request.socket_name == peer_connection)
        return true;
    if (!trunk_name.empty()) {
        // A carrier's other gateways: the trunk's own addresses (or flow)
        // show it, a domain it names does not.
        bool proven = false;
        const str trunk = routed_trunk_of(request, proven);
        return proven && trunk == trunk_name;
    }
    // A phone whose NAT gave it a new address and that registered again
    // from there: the source is its registration's now.
    return !peer_registration.empty() && find_registration_by_source(request) == peer_registration;
}

bool call_port::admit_request(sip_message& request, bool from_control_half)
{
    srv_run_mutex.must_own("call_port::admit_request", 0);
    const str& method = request.method;
    if (method == "CANCEL") return true;
    if (from_control_half) return true;
    if (from_own_peer(request)) {
        note_peer(request);
        return true;
    }
    log_port(*this, log_category::SIP, 5,
             str::sprintf("%s from %s, which is not the peer of the call leg", str::make_arg(method),
                          str::make_arg(transport_ip_port_to_text(request.transport, request.source))));
    if (method == "ACK") return false;
    // The refusal or challenge belongs to no leg: it goes back to where the
    // request came from, and opens nothing of the leg's.
    const int slot = request.port_slot;
    request.port_slot = -1;
    if (!trunk_name.empty() || username.empty()) {
        send_forbidden(request);
        return false;
    }
    // The realm the account's phone knows: the one its calls are checked
    // under, else its registration's, else its domain.
    str account_realm = realm;
    if (account_realm.empty() && !peer_registration.empty()) {
        auto found = reg_ins.find(peer_registration);
        if (found != reg_ins.end()) account_realm = found->second.realm;
    }
    if (account_realm.empty()) account_realm = to.addr_spec().get_host();
    if (digest_challenge(request, caller_nonces(account_realm, username, request.source), account_realm, username,
                         password, digest_check::account))
        return false;
    // The phone itself, from where it is now (a NAT moved it): its later
    // requests come from there.
    request.port_slot = slot;
    request.authenticated = true;
    note_peer(request);
    return true;
}

void call_port::end_unauthenticated(const char* why)
{
    log_port(*this, log_category::SIP, 7, str(why));
    erase_call_port(index);
}

void call_port::handle_request(sip_message& request)
{
    srv_run_mutex.must_own("call_port::handle_request", 0);
    learn_peer_options(request);
    remote_address = request.source;
    transport = request.transport;

    if (request.method == "ACK") {
        if (!received_invite.empty() && request.cseq == received_invite.cseq) {
            received_invite.clear();
            take_message_sdp(request);
            // The ACK of our 2xx confirms the dialog on the caller's side.
            if (last_final_code >= 200 && last_final_code <= 299 && !peer_holds_dialog && !disconnected)
                dialog_held_by_peer();
        }
        return;
    }
    if (is_own_request(request)) {
        send_packet(sip_message(482, str("Loop Detected"), request));
        return;
    }
    if (incoming && !policy_set) {
        if (!policy_requested) {
            ask_policy(*this, request);
            policy_requested = true;
        }
        queued_requests.push_back(request);
        if (int(queued_requests.size()) > max_policy_queue) {
            if (log_enabled(log_category::SIP, 4)) {
                log_add_message(log_category::SIP, 4, 0,
                                str::sprintf("Security has %d pending packets",
                                             str::make_arg(int(queued_requests.size()))),
                                empty_str);
            }
            queued_requests.pop_front();
        }
        if (!trying_sent) {
            send_trying(request);
            trying_sent = true;
        }
        return;
    }
    // Until its caller passes, an incoming leg is no more than the question
    // to the control half: a challenge or refusal ends it, and its answer
    // belongs to no leg, so that nothing of it stays behind but the
    // transaction that repeats the answer.
    const bool before_caller_check = incoming && !caller_authenticated && request.method == "INVITE";
    const int slot = request.port_slot;
    if (before_caller_check) request.port_slot = -1;
    if (challenge_required(request)) {
        if (before_caller_check) end_unauthenticated("Call leg ends with its challenge or refusal");
        return;
    }
    request.port_slot = slot;
    request.authenticated = true;
    if (before_caller_check) {
        caller_authenticated = true;
        // Only calls that passed count against the global rate, so that
        // unauthenticated floods do not refuse the calls of real phones.
        if (invite_rate_exceeded()) {
            if (log_enabled(log_category::SIP, 3)) {
                log_add_message(log_category::SIP, 3, 0, str("DoS protection: Not accepting more calls"),
                                empty_str);
            }
            request.port_slot = -1;
            send_packet(sip_message(503, str("Temporarily Unavailable"), request));
            end_unauthenticated("Call leg refused by the call rate");
            return;
        }
    }
    // An offer that crosses ours changes nothing: not even its SDP is taken.
    if (crosses_own_offer(*this, request)) {
        refuse_crossing_offer(*this, request);
        return;
    }
    if (!take_message_sdp(request)) {
        log_port(*this, log_category::MEDIA, 5, str("Process sdp returned failed"));
        // A refused first offer ends the leg, as a challenge would: its
        // answer belongs to no leg.
        const bool initial = request.method == "INVITE" && !dialog_state_set;
        if (initial) request.port_slot = -1;
        refuse_media(*this, request);
        if (initial) end_unauthenticated("Call leg ends with its refused offer");
        return;
    }
    if (!dialog_state_set) {
        if (!state_asked) {
            ask_state(*this, request);
            state_asked = true;
        }
        held_requests.push_back(request);
        if (!trying_sent) {
            send_trying(request);
            trying_sent = true;
        }
        return;
    }
    dispatch(*this, request);
}
