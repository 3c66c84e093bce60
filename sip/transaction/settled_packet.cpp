// Settled records: the compact form of a pending packet that only absorbs
// repeats. One shared timer ends them at their due times, in place of the two
// timer handles a full record carries. srv_run_mutex held throughout.
#include "sip/transaction/settled_packet.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <queue>
#include <utility>
#include <vector>

#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"
#include "runtime/net/ip_address.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/pending_status.h"
#include "sip/transport/sip_identity.h"
#include "sip/transport/sip_listening_ports.h"
#include "sip/transport/sip_packet_log.h"
#include "sip/transport/call_leg_slots.h"

namespace {


std::map<int32_t, settled_packet>& settled_map = *new std::map<int32_t, settled_packet>;

// Due times, earliest first. An entry whose record was erased before its time
// stays until it comes up and is then passed over; the queue is rebuilt when
// such entries outnumber the live ones.
struct expiry {
    rtimestamp due;
    int32_t number;
    bool operator>(const expiry& other) const { return other.due < due; }
};
std::priority_queue<expiry, std::vector<expiry>, std::greater<expiry>>& expiries =
    *new std::priority_queue<expiry, std::vector<expiry>, std::greater<expiry>>;
timeout& expiry_timer = *new timeout;
constexpr size_t stale_expiry_margin = 1024;

void expire_settled_packets() REQUIRES(srv_run_mutex);

void arm_expiry()
{
    if (expiries.empty()) {
        expiry_timer.clear();
        return;
    }
    rtimestamp armed;
    const rtimestamp& next = expiries.top().due;
    if (expiry_timer.due_time(armed) && !(armed < next) && !(next < armed)) return;
    expiry_timer.callback(sip_thread_queue, next, callback_argument(expire_settled_packets));
}

bool live_entry(const expiry& entry)
{
    auto found = settled_map.find(entry.number);
    return found != settled_map.end() && !(found->second.due < entry.due) && !(entry.due < found->second.due);
}

void rebuild_expiries()
{
    std::vector<expiry> live;
    live.reserve(settled_map.size());
    for (const auto& [number, packet] : settled_map) {
        if (!packet.due.empty()) live.push_back({packet.due, number});
    }
    expiries = std::priority_queue<expiry, std::vector<expiry>, std::greater<expiry>>(std::greater<expiry>(),
                                                                                       std::move(live));
}

void expire_settled_packets()
{
    srv_run_mutex.must_own();
    const rtimestamp now = rtimestamp::now();
    while (!expiries.empty() && !(now < expiries.top().due)) {
        const expiry entry = expiries.top();
        expiries.pop();
        if (!live_entry(entry)) continue;
        // Only records whose time-out has nothing to do but erase are settled.
        const str call_id = settled_map.find(entry.number)->second.call_id;
        erase_pending_packet(entry.number, call_id);
    }
    arm_expiry();
}

void add_expiry(int32_t number, const rtimestamp& due)
{
    if (due.empty()) return;
    if (expiries.size() > 2 * settled_map.size() + stale_expiry_margin) rebuild_expiries();
    const bool earliest = expiries.empty() || due < expiries.top().due;
    expiries.push({due, number});
    if (earliest) arm_expiry();
}

bool valid_slot(int slot)
{
    return slot >= 0 && slot < call_leg_slots;
}

// Whether the record has nothing left to do but absorb repeats.
bool settles(const pending_packet& packet)
{
    const sip_message& message = packet.message;
    // A discovery is never sent, and its end tells the trunk.
    if (message.method == "DISCOVER") return false;
    if (packet.retransmit_timer.pending()) return false;
    // Only a full record can fail over to another target.
    if (!packet.completed && !packet.targets.empty()) return false;
    // What may be sent again must have been sent, as a datagram: on a stream
    // a repeat is absorbed without an answer, except the ACK, which would be
    // written again and so keeps its full form.
    const bool sends_again = !message.is_request || message.method == "ACK";
    if (sends_again && packet.transport.is_udp() && packet.sent_text.empty()) return false;
    if (message.is_request && message.method == "ACK") return packet.transport.is_udp();
    if (packet.completed) return true;
    // A request still waits for its answer: its time-out answers 408.
    if (message.is_request) return false;
    // An answer to an INVITE of a call leg that got no ACK ends the call at its
    // time-out.
    return !(message.cseq_method == "INVITE" && valid_slot(message.port_slot));
}

}  // namespace

std::map<int32_t, settled_packet>& settled_packets = settled_map;

void settled_packet::set_texts(const str (&parts)[8])
{
    // Every text but the wire text is looked for in the wire text first;
    // only the ones not found are appended after it.
    const str& wire = parts[0];
    const unsigned char* wire_bytes = wire.peek_bytes();
    const int wire_length = wire.length();
    int total = wire_length;
    for (int i = 0; i < 8; i++) {
        const int n = parts[i].length();
        lengths[i] = n;
        starts[i] = 0;
        if (i == 0 || n == 0) continue;
        const void* found = wire_length >= n ? memmem(wire_bytes, size_t(wire_length), parts[i].peek_bytes(), size_t(n))
                                             : nullptr;
        if (found != nullptr) {
            starts[i] = int32_t(static_cast<const unsigned char*>(found) - wire_bytes);
        } else {
            starts[i] = total;
            total += n;
        }
    }
    texts = str();
    if (total > 0) {
        texts.writable(total);
        unsigned char* out = texts.get_writable_bytes();
        if (wire_length > 0) std::memcpy(out, wire_bytes, size_t(wire_length));
        for (int i = 1; i < 8; i++) {
            if (lengths[i] > 0 && starts[i] >= wire_length)
                std::memcpy(out + starts[i], parts[i].peek_bytes(), size_t(lengths[i]));
        }
    }
    call_id = part(7);
}

str settled_packet::part(int index) const
{
    return lengths[index] > 0 ? texts.midstr(starts[index], lengths[index]) : str();
}

bool settle_pending_packet(int32_t number)
{
    srv_run_mutex.must_own();
    pending_packet* packet = find_pending_packet(number);
    if (packet == nullptr) return find_settled_packet(number) != nullptr;
    if (!settles(*packet)) return false;
    const sip_message& message = packet->message;

    settled_packet settled;
    settled.socket_key = packet->socket_key;
    settled.transport = packet->transport;
    settled.destination_port = packet->destination.port;
    settled.cseq = message.cseq;
    settled.status = message.is_request ? 0 : message.status;
    settled.port_slot = int16_t(valid_slot(message.port_slot) ? message.port_slot : -1);
    settled.is_request = message.is_request;
    settled.completed = packet->completed;
    if (!packet->transaction_timer.due_time(settled.due)) settled.due.clear();
    // Only an answer or an ACK is ever sent again, and only as a datagram.
    const bool sends_again = !message.is_request || message.method == "ACK";
    const str texts[8] = {sends_again && packet->transport.is_udp() ? packet->sent_text : str(),
                          message.from.tag(),
                          message.cseq_method,
                          message.is_request ? message.method : str(),
                          message.is_request ? message.branch : message.vias.empty() ? str() : message.vias.front(),
                          describe_pending_message(message),
                          packet->destination.address,
                          message.call_id};
    settled.set_texts(texts);
    // The index key moves into the record's one buffer, in its place among
    // the entries of its Call-ID.
    auto range = pending_packets_by_callid.equal_range(message.call_id);
    for (auto entry = range.first; entry != range.second; ++entry) {
        if (entry->second != number) continue;
        const auto next = std::next(entry);
        auto node = pending_packets_by_callid.extract(entry);
        node.key() = settled.call_id;
        pending_packets_by_callid.insert(next, std::move(node));
        break;
    }

    // Erasing the full record stops its timers.
    pending_packets.erase(number);
    settled_packet& stored = settled_map.emplace(number, settled_packet()).first->second;
    stored = settled;
    add_expiry(number, stored.due);
    return true;
}

void end_settled_packet_within(int32_t number, int ms)
{
    srv_run_mutex.must_own();
    settled_packet* packet = find_settled_packet(number);
    if (packet == nullptr) return;
    rtimestamp latest = rtimestamp::now();
    latest += rtimestamp::ms2ticks(ms);
    if (!packet->due.empty() && !(latest < packet->due)) return;
    // The entry under the old time stays in the queue and is passed over.
    packet->due = latest;
    add_expiry(number, latest);
}

settled_packet* find_settled_packet(int32_t number)
{
    if (settled_map.empty()) return nullptr;
    auto found = settled_map.find(number);
    return found == settled_map.end() ? nullptr : &found->second;
}

void resend_settled_packet(const settled_packet& packet, const str& direction)
{
    srv_run_mutex.must_own();
    if (!packet.transport.is_udp() || sip_sockets.empty()) return;
    const str text = packet.wire_text();
    if (text.empty()) return;
    const ip_port destination = packet.destination();
    if (!send_on_interface(packet.socket_key, destination, text, packet.transport)) return;
    if (!sip_packet_logged(packet.port_slot)) return;
    ip_port sender;
    sip_identity(sender, packet.socket_key, packet.transport, destination.address);
    log_sip_packet(packet.port_slot, packet.cseq_method(), transport_ip_port_to_text(packet.transport, destination),
                   direction, text, sender, destination);
}

int erase_settled_packet(int32_t number)
{
    if (settled_map.empty()) return 0;
    return int(settled_map.erase(number));
}

void clear_settled_packets()
{
    settled_map.clear();
    expiries = std::priority_queue<expiry, std::vector<expiry>, std::greater<expiry>>();
    expiry_timer.clear();
}
