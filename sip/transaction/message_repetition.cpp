// The transaction matching of received messages: every message that passed
// the intake is compared with the pending packets of its Call-ID before a
// router sees it, whether their records are full or settled. Repetitions are
// answered from the stored message or its kept text, answers stop
// retransmissions, and a challenge to an open transaction is answered once
// with credentials.

#include "sip/transaction/message_repetition.h"

#include <vector>

#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/transport_type.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/branch_tag.h"
#include "sip/transaction/dialog_cseq.h"
#include "sip/transaction/leg_slot.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/send_a_packet.h"
#include "sip/transaction/send_packet.h"
#include "sip/transaction/settled_packet.h"

message_repetition_functions message_repetition_hooks;
VANTREL_BOUNDARY(message_repetition_hooks, answer_challenge)

namespace {

// A record of the message's Call-ID in whichever form it has: full while its
// transaction is open, settled once it only absorbs repeats.
struct record_view {
    pending_packet* full = nullptr;
    settled_packet* settled = nullptr;
    bool is_request = false;
    str method;
    str cseq_method;
    int status = 0;

    bool found() const { return full != nullptr || settled != nullptr; }
};

record_view view_of(int32_t number) REQUIRES(srv_run_mutex)
{
    record_view view;
    view.full = find_pending_packet(number);
    if (view.full != nullptr) {
        const sip_message& stored = view.full->message;
        view.is_request = stored.is_request;
        view.method = stored.method;
        view.cseq_method = stored.cseq_method;
        view.status = stored.status;
        return view;
    }
    view.settled = find_settled_packet(number);
    if (view.settled != nullptr) {
        view.is_request = view.settled->is_request;
        view.method = view.settled->method();
        view.cseq_method = view.settled->cseq_method();
        view.status = view.settled->status;
    }
    return view;
}

// The protocol and sent-by of a Via value ("SIP/2.0/UDP host:port"), without
// blanks and in lower case: what two Vias of one sender share.
str via_sent_by(const str& via)
{
    const int semicolon = via.find(str_view(";"));
    const str head = semicolon >= 0 ? via.leftstr(semicolon) : via;
    const unsigned char* bytes = head.peek_bytes();
    str compact;
    for (int i = 0; i < head.length(); i++) {
        const unsigned char c = bytes[i];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        compact += char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    return compact;
}

// Whether a received request belongs to the server transaction of the
// request whose top Via, From tag and CSeq are given (RFC 3261 17.2.3): a
// branch with the magic cookie is unique to its sender, so branch, sent-by
// and method decide; an older request is known by its whole top Via, From
// tag and CSeq. Two phones may well choose the same Call-ID and CSeq.
bool same_server_transaction(const str& top_via, const str& from_tag, uint32_t cseq, const str& cseq_method,
                             const sip_message& received)
{
    if (received.vias.empty() || cseq_method != received.cseq_method) return false;
    const str& via = received.vias.front();
    const str branch = get_via_parameter(via, str("branch"));
    if (branch.leftstr(7) == "z9hG4bK") {
        return branch == get_via_parameter(top_via, str("branch")) && via_sent_by(via) == via_sent_by(top_via);
    }
    return cseq == received.cseq && from_tag == received.from.tag() && via == top_via;
}

// One transaction: same CSeq number and same From tag (the Call-ID is the
// index key already). A request other than ACK is matched with our answers
// by the rule of server transactions instead; an ACK stays with its dialog's
// INVITE answers, since the ACK of a 2xx has a branch of its own.
bool same_transaction(int32_t number, const sip_message& received) REQUIRES(srv_run_mutex)
{
    const bool server_rule = received.is_request && received.method != "ACK";
    if (const pending_packet* full = find_pending_packet(number)) {
        const sip_message& stored = full->message;
        if (server_rule && !stored.is_request) {
            return same_server_transaction(stored.vias.empty() ? str() : stored.vias.front(), stored.from.tag(),
                                           stored.cseq, stored.cseq_method, received);
        }
        return stored.cseq == received.cseq && stored.from.tag() == received.from.tag();
    }
    if (const settled_packet* settled = find_settled_packet(number)) {
        if (server_rule && !settled->is_request) {
            return same_server_transaction(settled->answered_via(), settled->from_tag(), settled->cseq,
                                           settled->cseq_method(), received);
        }
        return settled->cseq == received.cseq && settled->from_tag() == received.from.tag();
    }
    return false;
}

// The pending packets of the message's transaction, in the order they were
// created. Numbers, not references: sending below may add records, and a
// record may change its form.
std::vector<int32_t> related_packets(const sip_message& message) REQUIRES(srv_run_mutex)
{
    std::vector<int32_t> numbers;
    auto range = pending_packets_by_callid.equal_range(message.call_id);
    for (auto entry = range.first; entry != range.second; ++entry) {
        if (same_transaction(entry->second, message)) numbers.push_back(entry->second);
    }
    return numbers;
}

void send_again(const record_view& view) REQUIRES(srv_run_mutex)
{
    if (view.full != nullptr) {
        send_a_packet(*view.full, str("Tr"));
    } else {
        resend_settled_packet(*view.settled, str("Tr"));
    }
}

// An ACK marks every final INVITE response of its transaction as answered.
void acknowledge(const std::vector<int32_t>& related) REQUIRES(srv_run_mutex)
{
    for (int32_t number : related) {
        const record_view view = view_of(number);
        if (!view.found() || view.is_request || view.cseq_method != "INVITE" || view.status < 200) continue;
        if (view.settled != nullptr) {
            view.settled->completed = true;
        } else {
            view.full->completed = true;
            view.full->retransmit_timer.clear();
            settle_pending_packet(number);
        }
        // Acknowledged, the answer only absorbs repeats, no longer for as
        // long as the INVITE might have rung: an ended call leaves it
        // behind no longer than that.
        end_settled_packet_within(number, answered_invite_keep_ms);
    }
}

// A repeated request gets the stored response once that response is no
// longer being retransmitted anyway.
bool repeated_request(const sip_message& request, const std::vector<int32_t>& related) REQUIRES(srv_run_mutex)
{
    for (int32_t number : related) {
        const record_view view = view_of(number);
        if (!view.found() || view.is_request || view.cseq_method != request.cseq_method) continue;
        // A settled record never retransmits.
        if (view.full != nullptr && view.full->retransmit_timer.pending()) continue;
        const transport_type transport = view.full != nullptr ? view.full->transport : view.settled->transport;
        // Streams deliver reliably: the peer already has the response.
        if (transport.is_udp()) send_again(view);
        return true;
    }
    return false;
}

// The way a record went: its transport, destination and local socket, as
// route steps for a request that must follow it.
struct fixed_path {
    bool known = false;
    str steps;
};

fixed_path path_of(const pending_packet& packet)
{
    fixed_path path;
    path.known = packet.transport.valid();
    if (path.known) {
        path.steps = str::sprintf("%s %s %d %s", str::make_arg(packet.transport.serialize()),
                                  str::make_arg(ip_to_text(packet.destination.address, true)),
                                  str::make_arg(packet.destination.port), str::make_arg(packet.socket_key));
    }
    return path;
}

// A request of the INVITE's dialog as the answer set it up, for no leg.
sip_message request_after_answer(const char* method, const sip_message& response, const sip_message& invite)
{
    sip_message request{str(method), response.from, response.to, response.call_id, str(method)};
    request.request_uri = invite.request_uri;
    request.routes = invite.routes;
    request.strict_route = invite.strict_route;
    request.domain_id = invite.domain_id;
    request.socket_name = invite.socket_name;
    request.trunk_key = invite.trunk_key;
    return request;
}

// The final answer to the INVITE of a leg that has gone: a failure gets the
// ACK of its transaction (RFC 3261 17.1.1.3), a 2xx its ACK and a BYE, since
// nobody is left to talk to (RFC 3261 15). Repeats of either answer then
// find our ACK and get it again.
void close_answer_of_gone_leg(const sip_message& response, const sip_message& invite, const fixed_path& path)
    REQUIRES(srv_run_mutex)
{
    if (log_enabled(log_category::SIP, 6)) {
        log_add_message(log_category::SIP, 6, 0,
                        str::sprintf("%d to the INVITE of %s, whose call leg has gone: %s", str::make_arg(response.status),
                                     str::make_arg(response.call_id),
                                     str::make_arg(str(response.status >= 300 ? "acknowledged" : "acknowledged and ended"))),
                        empty_str);
    }
    if (response.status >= 300) {
        sip_message ack = request_after_answer("ACK", response, invite);
        ack.cseq = response.cseq;
        ack.invite_ack = true;
        if (path.known) ack.route_steps = path.steps;
        send_packet(ack);
        return;
    }
    // The dialog's own route: the answer's Contact as the target, its
    // Record-Route in reverse as the route set (RFC 3261 12.1.2).
    sip_message ack = request_after_answer("ACK", response, invite);
    if (!response.contacts.empty()) ack.request_uri = response.contacts.front().addr_spec();
    ack.routes.assign(response.record_routes.rbegin(), response.record_routes.rend());
    ack.strict_route = false;
    ack.cseq = response.cseq;
    sip_message bye(ack);
    bye.method = "BYE";
    bye.cseq_method = "BYE";
    send_packet(ack);
    // The leg's counter went with it; the BYE follows the INVITE's number.
    const str& tag = response.from.tag();
    load_dialog_cseq(response.call_id, tag, response.cseq < max_cseq_number ? response.cseq + 1 : response.cseq);
    send_packet(bye);
    delete_dialog_cseq(response.call_id, tag);
}

bool response_to_pending(const sip_message& response, const std::vector<int32_t>& related) REQUIRES(srv_run_mutex)
{
    // A repeated final answer to an INVITE gets our ACK again (RFC 3261
    // 13.2.2.4, 17.1.1.2). The ACK shares the INVITE's CSeq number and was
    // created after it, so it is looked for first: otherwise the INVITE
    // would take the repetition and hand it to the call leg a second time.
    if (response.cseq_method == "INVITE") {
        for (int32_t number : related) {
            const record_view view = view_of(number);
            if (!view.found() || !view.is_request || view.method != "ACK") continue;
            send_again(view);
            return true;
        }
    }
    for (int32_t number : related) {
        const record_view view = view_of(number);
        if (!view.found() || !view.is_request || view.cseq_method != response.cseq_method) continue;
        if (view.settled != nullptr) {
            // The transaction had its final answer: a repeat of it, or a late
            // other answer, is not answered again (RFC 3261 17.1.1.2, 17.1.2.2).
            if (response.status >= 200) view.settled->completed = true;
            return response.status < 180;
        }
        pending_packet& packet = *view.full;
        if (response.status >= 200) packet.completed = true;
        packet.retransmit_timer.clear();
        const bool answered = answer_pending_challenge(response, packet);
        // The leg of an INVITE may end before its transaction does (the ring
        // time ended it while its CANCEL was out): its final answer is then
        // closed here, and goes to no leg.
        const bool orphan = !answered && response.status >= 200 && view.is_request && view.method == "INVITE" &&
                            leg_has_gone(packet.message, leg_message::sent);
        const sip_message invite = orphan ? packet.message : sip_message();
        const fixed_path path = orphan ? path_of(packet) : fixed_path();
        const bool invite_answered = response.status >= 200 && view.method == "INVITE";
        settle_pending_packet(number);
        if (invite_answered) end_settled_packet_within(number, answered_invite_keep_ms);
        if (orphan) {
            close_answer_of_gone_leg(response, invite, path);
            return true;
        }
        if (answered) return true;
        // The first provisional answer to an INVITE, a 100 included, goes on
        // to the call leg: a CANCEL may wait for it (RFC 3261 9.1). Other
        // early provisionals only stop the retransmission.
        return response.status < 180 && view.method != "INVITE";
    }
    return false;
}

}  // namespace

bool message_repetition(const sip_message& message, const str& /*transport*/)
{
    srv_run_mutex.must_own();
    const std::vector<int32_t> related = related_packets(message);
    if (related.empty()) return false;
    if (!message.is_request) return response_to_pending(message, related);
    if (message.method == "ACK") {
        // Never absorbed: the call leg still wants the ACK of its 200.
        acknowledge(related);
        return false;
    }
    return repeated_request(message, related);
}

void stop_message_repetition(const str& call_id, uint32_t cseq, const str& method)
{
    srv_run_mutex.must_own();
    auto range = pending_packets_by_callid.equal_range(call_id);
    for (auto entry = range.first; entry != range.second; ++entry) {
        const int32_t number = entry->second;
        const record_view view = view_of(number);
        if (!view.found() || view.is_request || view.status >= 200 || view.cseq_method != method) continue;
        const uint32_t stored_cseq = view.full != nullptr ? view.full->message.cseq : view.settled->cseq;
        if (stored_cseq != cseq) continue;
        // A settled record repeats nothing any more.
        if (view.full == nullptr) return;
        view.full->retransmit_timer.clear();
        settle_pending_packet(number);
        return;
    }
}

bool same_request_transaction(const sip_message& earlier, const sip_message& received)
{
    if (!earlier.is_request || !received.is_request || earlier.call_id != received.call_id) return false;
    return same_server_transaction(earlier.vias.empty() ? str() : earlier.vias.front(), earlier.from.tag(),
                                   earlier.cseq, earlier.cseq_method, received);
}

bool cancels_invite(const sip_message& cancel, const sip_message& invite)
{
    if (!invite.is_request || invite.vias.empty() || cancel.vias.empty() || cancel.call_id != invite.call_id ||
        cancel.cseq != invite.cseq)
        return false;
    const str& via = cancel.vias.front();
    const str& invite_via = invite.vias.front();
    const str branch = get_via_parameter(via, str("branch"));
    if (branch.leftstr(7) != "z9hG4bK") return via == invite_via && cancel.from.tag() == invite.from.tag();
    // The sent-by is the host and port (RFC 3261 17.2.3), whatever
    // transport the sender names in front of it.
    const auto sent_by = [](const str& value) {
        const int semicolon = value.find(str_view(";"));
        const str head = semicolon >= 0 ? value.leftstr(semicolon) : value;
        const int slash = head.rfind(str_view("/"));
        int at = slash + 1;
        while (at < head.length() && head[at] != ' ' && head[at] != '\t') at++;
        str host_port;
        for (; at < head.length(); at++) {
            const char c = head[at];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
            host_port += char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
        }
        return host_port;
    };
    return branch == get_via_parameter(invite_via, str("branch")) && sent_by(via) == sent_by(invite_via);
}

bool answer_pending_challenge(const sip_message& response, pending_packet& packet)
{
    if (response.status < 400 || response.status > 499) return false;
    sip_message& stored = packet.message;
    const std::vector<str> www = response.get_other_headers(str("WWW-Authenticate"), empty_str, false, ',');
    const std::vector<str> proxy = response.get_other_headers(str("Proxy-Authenticate"), empty_str, false, ',');
    // One answer per chain of requests: a second challenge means the
    // credentials are wrong, and the requester must learn it.
    if ((www.empty() && proxy.empty()) || stored.auth_attempts > 0 || stored.auth_user.empty()) return false;
    // A request of a leg that has gone is not sent again: its slot may hold
    // another call, which would take the credentials' state.
    if (leg_has_gone(stored, leg_message::sent)) return false;

    if (log_enabled(log_category::SIP, 8)) {
        log_add_message(log_category::SIP, 8, 0,
                        str::sprintf("Answer challenge with username %s", str::make_arg(stored.auth_user)), empty_str);
    }

    sip_message request(stored);
    // send_packet gives the new request its own Via and branch.
    request.vias.clear();
    request.branch.clear();
    const str authorization("Authorization");
    const str proxy_authorization("Proxy-Authorization");
    request.remove_other_header(authorization, authorization);
    request.remove_other_header(proxy_authorization, proxy_authorization);
    stored.auth_attempts++;
    request.auth_attempts = stored.auth_attempts;

    if (message_repetition_hooks.answer_challenge == nullptr) return false;
    if (!message_repetition_hooks.answer_challenge(response, request, www, proxy, request.auth_user,
                                                   request.auth_password, request.port_slot)) {
        return false;
    }

    // Straight back to the destination that challenged us: a new DNS
    // choice could land on a server that never saw the nonce.
    const bool fixed_path = packet.transport.valid();
    const str path = str::sprintf(
        "%s %s %d %s", str::make_arg(packet.transport.serialize()),
        str::make_arg(ip_to_text(packet.destination.address, true)), str::make_arg(packet.destination.port),
        str::make_arg(packet.socket_key));
    if (fixed_path) request.route_steps = path;
    // A CANCEL keeps the number of the INVITE it cancels.
    if (request.cseq_method != "CANCEL") request.cseq++;

    if (request.method == "INVITE") {
        // The challenge ended the INVITE transaction: it wants its ACK.
        sip_message ack(str("ACK"), response.from, response.to, response.call_id, str("ACK"));
        ack.routes = stored.routes;
        ack.strict_route = stored.strict_route;
        ack.request_uri = stored.request_uri;
        // The INVITE's number (RFC 3261 17.1.1.3), should no dialog counter
        // give one.
        ack.cseq = response.cseq;
        ack.invite_ack = true;
        ack.port_slot = stored.port_slot;
        ack.domain_id = stored.domain_id;
        if (fixed_path) ack.route_steps = path;
        ack.socket_name = stored.socket_name;
        send_packet(ack);
    }
    send_packet(request);
    return true;
}
