// The two timers of a pending packet: resend_packet repeats a UDP message at
// a doubling interval (RFC 3261 timers A and E, and the 2xx repeated until
// its ACK) or moves on to the next direct target; pending_packet_timeout
// ends the record (timers B and F) and tells the message's owner.
#include "sip/transaction/retransmission.h"

#include <cstdint>
#include <vector>

#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/server_address.h"
#include "runtime/net/transport_type.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/leg_slot.h"
#include "sip/transaction/pending_destinations.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/pending_routing.h"
#include "sip/transaction/response_router.h"
#include "sip/transaction/send_a_packet.h"
#include "sip/transaction/send_packet.h"
#include "sip/transaction/settled_packet.h"
#include "sip/transport/call_leg_slots.h"

retransmission_functions retransmission_hooks;
VANTREL_BOUNDARY(retransmission_hooks, call_answered, drop_call_port, hangup, add_to_trusted, set_trunk_state)

namespace {

// Retransmission intervals are counted in units of T1 (500 ms).
constexpr int64_t interval_unit_ns = 500LL * 1000000;
// Non-INVITE requests and responses stop doubling at T2 (4 s).
constexpr int32_t t2_intervals = 8;
// An INVITE doubles without bound until its transaction ends; a transaction
// time of days must still not overflow the interval.
constexpr int32_t longest_interval = 1 << 20;

const str space(" ");

void log_sip(int level, const str& text)
{
    log_add_message(log_category::SIP, level, 0, text, empty_str);
}

void arm_resend(pending_packet& packet, int32_t number)
{
    packet.retransmit_timer.callback(sip_thread_queue, packet.interval * interval_unit_ns,
                                     callback_argument(resend_packet, number));
}

bool repeats_over_udp(const pending_packet& packet)
{
    return packet.retransmit && !packet.destination.address.empty() && packet.transport.is_udp() &&
           packet.message.method != "DISCOVER";
}

// Sends to the next direct target, or hands the record back to routing when
// the next target still needs resolving.
void next_target(int32_t number) REQUIRES(srv_run_mutex)
{
    for (;;) {
        pending_packet* packet = find_pending_packet(number);
        if (packet == nullptr || packet->targets.empty()) return;
        const str target = packet->targets.front();
        const str kind = target.word(0, space);
        if (!kind.equals_nocase("udp") && !kind.equals_nocase("tcp") && !kind.equals_nocase("tls")) {
            route_pending_packet(number);
            return;
        }
        packet->transport = transport_type(kind);
        packet->destination.address = parse_ip_address(target.word(1, space));
        // A port that is no port number leaves 0, which nothing sends to.
        const int port = port_number(target.word(2, space));
        packet->destination.port = port < 0 ? 0 : port;
        note_pending_destination(number, packet->transport, packet->destination);
        packet->targets.pop_front();
        if (packet->message.method == "DISCOVER") {
            // A discovery only collects the addresses a trunk's name leads to.
            if (retransmission_hooks.add_to_trusted != nullptr) {
                const str trunk = packet->message.trunk_key;
                const transport_type transport = packet->transport;
                const ip_port destination = packet->destination;
                retransmission_hooks.add_to_trusted(trunk, transport, destination);
            }
            continue;
        }
        send_a_packet(*packet, str("Tx"));
        packet = find_pending_packet(number);
        if (packet != nullptr && packet->retransmit && packet->transport.is_udp()) {
            packet->interval = 1;
            arm_resend(*packet, number);
        }
        settle_pending_packet(number);
        return;
    }
}

// Whether the record is an answer to an INVITE of a call leg, which ends the
// leg when no ACK can come.
bool unacknowledged_invite_answer(const sip_message& message)
{
    return !message.is_request && message.cseq_method == "INVITE" && message.port_slot >= 0 &&
           message.port_slot < call_leg_slots;
}

// Hangs up the call leg of an INVITE answer that will get no ACK, or gives up
// its slot if it was never answered. The line names the Call-ID. An answer
// whose leg has gone ends nothing: the slot may hold another call by now.
void end_unacknowledged_call(const sip_message& message, const char* line) REQUIRES(srv_run_mutex)
{
    const int slot = proven_leg_slot(message, leg_message::sent);
    if (slot < 0) return;
    if (log_enabled(log_category::SIP, 5)) log_sip(5, str::sprintf(line, str::make_arg(message.call_id)));
    if (retransmission_hooks.call_answered != nullptr && retransmission_hooks.call_answered(slot)) {
        if (retransmission_hooks.hangup != nullptr) retransmission_hooks.hangup(slot, str("timeout"));
    } else if (retransmission_hooks.drop_call_port != nullptr) {
        retransmission_hooks.drop_call_port(slot);
    }
}

// The owner of a request learns of its failure the way it would learn of the
// same answer from the far end.
void fail_request(const sip_message& request, int status, const str& reason) REQUIRES(srv_run_mutex)
{
    sip_message response(status, reason, request);
    response.local_response = true;
    travel_backward(response, false);
}

// Whether the request's owner is still there to hear of its failure: a
// message of no leg has its owner elsewhere. Several records of one leg may
// meet one refusal: once an earlier one's failure has ended the leg, a later
// one's must not end it again (a second hang-up report, a second erase of
// its slot), nor end the call that took the slot meanwhile.
bool owner_still_there(const sip_message& request) REQUIRES(srv_run_mutex)
{
    return !leg_has_gone(request, leg_message::sent);
}

// A CANCEL that cannot reach the far end, and neither can the INVITE it
// cancels, sent the same way: both transactions end now, so that the leg
// being hung up is freed at once instead of waiting for a phone that is
// gone. The leg learns it from the CANCEL's failure, which answers the
// INVITE from the INVITE's record; that record then goes, so that no later
// end of it reports to a leg slot another call has taken meanwhile.
void end_unreachable_cancel(int32_t number) REQUIRES(srv_run_mutex)
{
    const pending_packet* cancel = find_pending_packet(number);
    if (cancel == nullptr) return;
    const sip_message message = cancel->message;
    std::vector<int32_t> invites;
    auto range = pending_packets_by_callid.equal_range(message.call_id);
    for (auto entry = range.first; entry != range.second; ++entry) {
        const pending_packet* invite = find_pending_packet(entry->second);
        if (invite != nullptr && invite->message.is_request && invite->message.method == "INVITE" &&
            invite->message.branch == message.branch && !invite->completed)
            invites.push_back(entry->second);
    }
    if (log_enabled(log_category::SIP, 5)) {
        log_sip(5, str::sprintf("CANCEL of %s cannot reach the far end: the call leg ends now",
                                str::make_arg(message.call_id)));
    }
    erase_pending_packet(number, message.call_id);
    if (owner_still_there(message)) fail_request(message, 503, str("Service Unavailable"));
    for (int32_t invite : invites) {
        if (find_pending_packet(invite) != nullptr) erase_pending_packet(invite, message.call_id);
    }
}

}  // namespace

void resend_packet(int32_t number)
{
    srv_run_mutex.must_own();
    pending_packet* packet = find_pending_packet(number);
    if (packet == nullptr) {
        if (log_enabled(log_category::SIP, 0)) {
            log_sip(0, str::sprintf("resend_packet: Could not find packet with number %d", str::make_arg(-number)));
        }
        return;
    }
    if (!repeats_over_udp(*packet)) {
        next_target(number);
        return;
    }
    const bool invite = packet->message.is_request && packet->message.method == "INVITE";
    if (packet->interval < (invite ? longest_interval : t2_intervals)) packet->interval *= 2;
    send_a_packet(*packet, str("Tr"));
    packet = find_pending_packet(number);
    if (packet != nullptr) arm_resend(*packet, number);
}

void pending_packet_timeout(int32_t number)
{
    srv_run_mutex.must_own();
    pending_packet* packet = find_pending_packet(number);
    if (packet == nullptr) {
        // A settled record's time-out has nothing to do but erase it.
        if (const settled_packet* settled = find_settled_packet(number)) {
            const str call_id = settled->call_id;
            erase_pending_packet(number, call_id);
        }
        return;
    }
    const sip_message& message = packet->message;
    const str call_id = message.call_id;
    const str method = message.method;
    const str trunk_key = message.trunk_key;
    if (!packet->completed) {
        if (message.is_request && method != "ACK") {
            fail_request(message, 408, str("Request Timeout"));
        } else if (unacknowledged_invite_answer(message)) {
            end_unacknowledged_call(message, "Did not receive ACK, disconnecting call %s");
        }
    }
    if (method == "DISCOVER" && !trunk_key.empty() && retransmission_hooks.set_trunk_state != nullptr) {
        retransmission_hooks.set_trunk_state(trunk_key, trunk_state_reregister);
    }
    erase_pending_packet(number, call_id);
}

void pending_packet_unreachable(int32_t number)
{
    srv_run_mutex.must_own();
    pending_packet* packet = find_pending_packet(number);
    if (packet == nullptr) return;
    forget_pending_destination(number);
    packet->retransmit_timer.clear();
    const sip_message& message = packet->message;
    if (!message.is_request) {
        if (!packet->completed) {
            // Marked first: the time-out must not end the call a second time.
            packet->completed = true;
            if (unacknowledged_invite_answer(message)) {
                const sip_message kept(message);
                end_unacknowledged_call(kept, "The ACK cannot come, the answer was refused: disconnecting call %s");
            }
        }
        settle_pending_packet(number);
        return;
    }
    // An ACK waits for nothing; a completed request only absorbs repeated
    // answers. Both keep their records, repeated no more.
    if (packet->completed || message.method == "ACK" || message.method == "DISCOVER") {
        settle_pending_packet(number);
        return;
    }
    const str call_id = message.call_id;
    if (message.method == "CANCEL") {
        end_unreachable_cancel(number);
        return;
    }
    if (owner_still_there(message)) {
        // A copy: the owner may send, and so create or erase records.
        const sip_message kept(message);
        fail_request(kept, 503, str("Service Unavailable"));
    }
    if (find_pending_packet(number) != nullptr) erase_pending_packet(number, call_id);
}
