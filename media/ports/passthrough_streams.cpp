// Destinations, locks and the relay of pass-through streams.
#include "media/ports/passthrough_streams.h"

#include "media/ports/rtp_receive.h"
#include "media/ports/rtp_sending.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"

namespace {

void set_destination(call_port::transparent_port& stream, const ip_port& address)
{
    if (address == stream.destination) return;
    if (log_enabled(log_category::MEDIA, 8)) {
        log_add_message(log_category::MEDIA, 8, 0,
                        str::sprintf("Setting destination to %s for passthrough",
                                     str::make_arg(ip_port_to_text(address))),
                        empty_str);
    }
    stream.destination = address;
    stream.socket.set(address);
    stream.unproven_sent = 0;
}

int sequence_of(const str& datagram)
{
    return (int(datagram.get_bytes()[2]) << 8) | int(datagram.get_bytes()[3]);
}

// The lock moves onto a datagram it let through.
void take_datagram(call_port::transparent_port& stream, const str& datagram, const ip_port& source,
                   stream_verdict verdict)
{
    stream_lock_state& lock = stream.lock;
    if (source != lock.latched) {
        if (!lock.latched.empty() && log_enabled(log_category::MEDIA, 5)) {
            log_add_message(log_category::MEDIA, 5, 0,
                            str::sprintf("Changing destination for passthrough to %s",
                                         str::make_arg(ip_port_to_text(source))),
                            empty_str);
        }
        lock.latched = source;
        // Symmetric: the stream's answers go where its peer sends from.
        set_destination(stream, source);
    }
    if (!is_rtp_datagram(datagram)) return;
    const str ssrc = datagram.midstr(8, 4);
    if (verdict == stream_verdict::latch || verdict == stream_verdict::retune || ssrc != lock.ssrc) {
        lock.ssrc = ssrc;
        lock.sequence = sequence_of(datagram);
    } else {
        lock.sequence = extend_sequence(lock.sequence, sequence_of(datagram));
    }
}

bool destination_shown(const call_port::transparent_port& stream)
{
    const str& address = stream.destination.address;
    if (address.empty()) return false;
    if (!stream.lock.latched.empty() && address == stream.lock.latched.address) return true;
    return stream.signalled_shown && address == stream.lock.signalled.address;
}

}  // namespace

void signal_passthrough_address(call_port::transparent_port& stream, const ip_port& address, bool shown)
{
    stream.lock.signalled = address;
    stream.signalled_shown = shown;
    if (stream.lock.latched.empty()) set_destination(stream, address);
}

stream_verdict judge_passthrough(const call_port::transparent_port& stream, const str& datagram,
                                 const ip_port& source, const rtimestamp& arrival)
{
    const bool rtp = is_rtp_datagram(datagram);
    return judge_stream(stream.lock, source, rtp ? datagram.midstr(8, 4) : str(), rtp ? sequence_of(datagram) : 0,
                        arrival, rtp || !stream.carries_rtp);
}

void relay_passthrough(call_port& port, int key, const str& datagram, const ip_port& source,
                       const rtimestamp& arrival)
{
    if (datagram.empty()) return;
    const auto own = port.transparent_ports.find(key);
    if (own == port.transparent_ports.end()) return;
    call_port::transparent_port& stream = own->second;
    const stream_verdict verdict = judge_passthrough(stream, datagram, source, arrival);
    if (!stream_taken(verdict)) {
        if (++stream.foreign_packets % foreign_log_every == 1 && log_enabled(log_category::MEDIA, 5)) {
            log_add_message(log_category::MEDIA, 5, 0,
                            str::sprintf("Ignoring passthrough media from %s", str::make_arg(ip_port_to_text(source))),
                            empty_str);
        }
        return;
    }
    take_datagram(stream, datagram, source, verdict);
    // Only the stream's own kind of packet from its peer keeps the call
    // alive; whatever else the peer sends on it is relayed all the same.
    const bool alive = !stream.carries_rtp || is_rtp_datagram(datagram);
    if (alive) port.last_t38_time = arrival;
    port.rx_packets++;
    port.rx_bytes += datagram.length();
    for (int slot : port.destinations) {
        call_port* other = port.destination_port(slot);
        if (other == nullptr) continue;
        // Keeps the other leg's media audit satisfied while only video flows.
        if (alive) other->last_t38_time = arrival;
        const auto found = other->transparent_ports.find(key);
        if (found == other->transparent_ports.end() || found->second.destination.empty()) continue;
        call_port::transparent_port& out = found->second;
        if (!within_unproven_burst(destination_shown(out), out.unproven_sent)) continue;
        if (out.lock.first_sent.empty()) out.lock.first_sent = arrival;
        other->tx_packets++;
        other->tx_bytes += datagram.length() - rtp_header_bytes;
        out.socket.send(datagram);
    }
}
