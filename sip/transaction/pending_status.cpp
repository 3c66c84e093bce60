// What became of the pending packets: failover of every packet whose
// destination refused it, the list of pending packets shown on the admin
// pages, and their count for the memory report.

#include "sip/transaction/pending_status.h"

#include <algorithm>
#include <vector>

#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/transport_type.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/pending_packet.h"
#include "sip/transaction/pending_routing.h"
#include "sip/transaction/settled_packet.h"

str describe_pending_message(const sip_message& message)
{
    if (message.is_request) {
        sip_uri uri(message.request_uri);
        return str::sprintf("%s %s", str::make_arg(message.method), str::make_arg(uri.serialize()));
    }
    return str::sprintf("%d %s", str::make_arg(message.status), str::make_arg(message.reason));
}

void on_connection_refused(const str& transport, const ip_port& address)
{
    if (log_enabled(log_category::SIP, 5)) {
        log_add_message(log_category::SIP, 5, 0,
                        str::sprintf("Connection refused on %s:%s", str::make_arg(transport),
                                     str::make_arg(ip_port_to_text(address))),
                        empty_str);
    }
    srv_run_mutex.must_own();
    const transport_type refused(transport);
    // Numbers first: routing may send, create or erase records meanwhile.
    std::vector<int32_t> moving;
    for (const auto& [number, packet] : pending_packets) {
        if (packet.transport == refused && packet.destination == address) moving.push_back(number);
    }
    // A settled record has no target left: routing only reports that.
    for (const auto& [number, packet] : settled_packets) {
        if (packet.transport == refused && packet.destination() == address) moving.push_back(number);
    }
    std::sort(moving.begin(), moving.end());
    if (moving.empty()) {
        if (log_enabled(log_category::SIP, 2)) {
            log_add_message(log_category::SIP, 2, 0, str("Could not find packet for connection refused"), empty_str);
        }
        return;
    }
    for (int32_t number : moving) {
        if (pending_packets.count(number) > 0 || settled_packets.count(number) > 0) route_pending_packet(number);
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
