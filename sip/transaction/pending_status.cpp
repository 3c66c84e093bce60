// What became of the pending packets: failover, or the end of its
// transaction, for every packet whose destination refused it (found through
// the destination index, and said in the log once per interval however many
// come), the list of pending packets shown on the admin pages, and their
// count for the memory report.

#include "sip/transaction/pending_status.h"

#include <algorithm>
#include <vector>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/transport_type.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/pending_destinations.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/pending_routing.h"
#include "sip/transaction/retransmission.h"
#include "sip/transaction/settled_packet.h"

str describe_pending_message(const sip_message& message)
{
    if (message.is_request) {
        sip_uri uri(message.request_uri);
        return str::sprintf("%s %s", str::make_arg(message.method), str::make_arg(uri.serialize()));
    }
    return str::sprintf("%d %s", str::make_arg(message.status), str::make_arg(message.reason));
}

namespace {

// Refusals come as fast as anybody sends to closed ports, so they are said
// at most once per interval: the first of a quiet spell at once, the rest of
// a burst with their count when the interval ends.
constexpr int refusal_line_interval_s = 10;

struct refusal_tally {
    // Since the last line.
    int64_t refusals = 0;
    // Of those, the ones no record was sent to.
    int64_t unmatched = 0;
    transport_type last_transport;
    ip_port last_address;
    rtimestamp last_line;
};
refusal_tally& tally = *new refusal_tally;
timeout& refusal_line_timer = *new timeout;

void say_refusals() REQUIRES(srv_run_mutex)
{
    if (tally.refusals == 0) return;
    const str where = tally.last_transport.serialize() + ":" + ip_port_to_text(tally.last_address);
    str text;
    if (tally.refusals == 1) {
        text = str::sprintf("Connection refused on %s%s", str::make_arg(where),
                            str::make_arg(str(tally.unmatched > 0 ? ", no pending packet was sent there" : "")));
    } else {
        text = str::sprintf("Connection refused on %s and %d times more within %d s, %d of them for no pending packet",
                            str::make_arg(where), str::make_arg(int(tally.refusals - 1)),
                            str::make_arg(refusal_line_interval_s), str::make_arg(int(tally.unmatched)));
    }
    log_add_message(log_category::SIP, 5, 0, text, empty_str);
    tally.refusals = 0;
    tally.unmatched = 0;
    tally.last_line = rtimestamp::now();
}

// A callback on the engine timer queue, whose thread holds the engine mutex.
void say_refusals_at_interval_end() REQUIRES(srv_run_mutex)
{
    srv_run_mutex.must_own();
    say_refusals();
}

void count_refusal(const transport_type& transport, const ip_port& address, bool matched) REQUIRES(srv_run_mutex)
{
    if (!log_enabled(log_category::SIP, 5)) return;
    tally.refusals++;
    if (!matched) tally.unmatched++;
    tally.last_transport = transport;
    tally.last_address = address;
    const rtimestamp now = rtimestamp::now();
    if (tally.last_line.empty() || now.ns_since(tally.last_line) >= rtimestamp::s2ticks(refusal_line_interval_s)) {
        say_refusals();
        return;
    }
    if (refusal_line_timer.pending()) return;
    rtimestamp due = tally.last_line;
    due += rtimestamp::s2ticks(refusal_line_interval_s);
    refusal_line_timer.callback(sip_thread_queue, due, callback_argument(say_refusals_at_interval_end));
}

// A refused record with targets left tries the next one; a discovery goes
// on collecting addresses. A CANCEL ends at its refusal: it belongs where
// its INVITE went, and any other hop never saw that INVITE.
bool moves_on_after_refusal(const pending_packet& packet)
{
    const sip_message& message = packet.message;
    if (message.method == "DISCOVER") return true;
    if (message.is_request && message.method == "CANCEL") return false;
    return !packet.targets.empty();
}

}  // namespace

void clear_refusal_tally()
{
    srv_run_mutex.must_own();
    refusal_line_timer.clear();
    tally = refusal_tally();
}

void on_connection_refused(const str& transport, const ip_port& address)
{
    srv_run_mutex.must_own();
    const transport_type refused(transport);
    // Numbers first, from the destination index: routing may send, create or
    // erase records meanwhile. An entry is only a hint; the record itself
    // must still go there.
    std::vector<int32_t> candidates;
    find_pending_destinations(refused, address, candidates);
    std::vector<int32_t> moving;
    for (int32_t number : candidates) {
        if (const pending_packet* packet = find_pending_packet(number)) {
            if (packet->transport == refused && packet->destination == address) moving.push_back(number);
        } else if (const settled_packet* settled = find_settled_packet(number)) {
            if (settled->transport == refused && settled->destination() == address) moving.push_back(number);
        }
    }
    count_refusal(refused, address, !moving.empty());
    // Every record leaves the refused destination, so that a later refusal
    // of it costs a look-up: routing notes the next one it sends to.
    for (int32_t number : moving) forget_pending_destination(number);
    for (int32_t number : moving) {
        pending_packet* packet = find_pending_packet(number);
        // A settled record only absorbs repeats: nothing is left to end.
        if (packet == nullptr) continue;
        if (moves_on_after_refusal(*packet)) {
            route_pending_packet(number);
            packet = find_pending_packet(number);
            // Sent elsewhere, waiting for a name, or ended by routing.
            if (packet == nullptr || packet->message.method == "DISCOVER" || !packet->targets.empty() ||
                !(packet->transport == refused && packet->destination == address))
                continue;
        }
        // Said once: the record has left the index.
        if (log_enabled(log_category::SIP, 6)) {
            log_add_message(log_category::SIP, 6, 0,
                            str::sprintf("%s refused by %s:%s, no target left: its transaction ends",
                                         str::make_arg(describe_pending_message(packet->message)),
                                         str::make_arg(refused.serialize()), str::make_arg(ip_port_to_text(address))),
                            empty_str);
        }
        pending_packet_unreachable(number);
    }
}

str get_pending_packets()
{
    srv_run_mutex.must_own();
    str text;
    // Both forms in number order, newest first.
    auto full = pending_packets.begin();
    auto settled = settled_packets.begin();
    while (full != pending_packets.end() || settled != settled_packets.end()) {
        const bool take_full =
            settled == settled_packets.end() || (full != pending_packets.end() && full->first < settled->first);
        const int32_t number = take_full ? full->first : settled->first;
        const int targets = take_full ? int(full->second.targets.size()) : 0;
        const str summary = take_full ? describe_pending_message(full->second.message) : settled->second.summary();
        if (take_full) {
            ++full;
        } else {
            ++settled;
        }
        // Request URIs and reason phrases come from the network: escaped,
        // since the admin page shows this text as HTML.
        text += str::sprintf("%d %d %m<br>\r\n", str::make_arg(number), str::make_arg(targets), str::make_arg(summary));
    }
    return text;
}

int pending_packets_size()
{
    return int(pending_record_count());
}
