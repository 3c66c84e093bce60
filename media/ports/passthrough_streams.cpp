// Destinations of pass-through streams and the relay of their packets.
#include "media/ports/passthrough_streams.h"

#include "media/ports/rtp_sending.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"

void set_passthrough_destination(call_port::transparent_port& stream, const ip_port& address, bool force)
{
    if (!force && !stream.destination.empty()) return;
    if (log_enabled(log_category::MEDIA, 8)) {
        log_add_message(log_category::MEDIA, 8, 0,
                        str::sprintf("Setting destination to %s for passthrough",
                                     str::make_arg(ip_port_to_text(address))),
                        empty_str);
    }
    stream.destination = address;
    stream.socket.set(address);
}

void passthrough_source_seen(call_port::transparent_port& stream, const ip_port& source)
{
    const rtimestamp now = rtimestamp::now();
    if (source != stream.destination &&
        (stream.last_packet_time.empty() || now.ms_since(stream.last_packet_time) > passthrough_switch_ms)) {
        if (log_enabled(log_category::MEDIA, 5)) {
            log_add_message(log_category::MEDIA, 5, 0, str("Changing destination for passthrough"), empty_str);
        }
        set_passthrough_destination(stream, source, true);
    }
    stream.last_packet_time = now;
}

void relay_passthrough(call_port& port, int key, const str& datagram, const ip_port& source,
                       const rtimestamp& arrival)
{
    if (datagram.empty()) return;
    const auto own = port.transparent_ports.find(key);
    if (own == port.transparent_ports.end()) return;
    port.last_t38_time = arrival;
    port.rx_packets++;
    port.rx_bytes += datagram.length();
    passthrough_source_seen(own->second, source);
    for (int slot : port.destinations) {
        call_port* other = port.destination_port(slot);
        if (other == nullptr) continue;
        other->tx_packets++;
        other->tx_bytes += datagram.length() - rtp_header_bytes;
        // Keeps the other leg's media audit satisfied while only video flows.
        other->last_t38_time = arrival;
        const auto stream = other->transparent_ports.find(key);
        if (stream == other->transparent_ports.end() || stream->second.destination.empty()) continue;
        stream->second.socket.send(datagram);
    }
}
