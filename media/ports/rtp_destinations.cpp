// Destinations and listeners of a port with their frame queues, the choice
// of pass-through mode, the network destination of its RTP and the
// multicast sockets.
#include "media/ports/rtp_destinations.h"

#include "core/text/string_list.h"
#include "media/codecs/codec_table.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "media/ports/rtp_sending.h"
#include "media/ports/rtp_thread.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/mutex.h"

std::vector<udp> mcast_sockets4;
std::vector<udp> mcast_sockets6;

namespace {

const str ipv4_any(char(0), 4);

}  // namespace

bool usable_rtp_address(const ip_port& address)
{
    return address.port != 0 && !address.address.empty() && address.address != ipv4_any;
}

void call_port::add_destination(int slot)
{
    if (!valid_port_slot(slot) || destinations.count(slot) != 0) return;
    call_port& other = call_ports()[slot];
    other.attach_obuf(index, obuf_kind::relay);
    destinations.insert(slot);
    destination_serials[slot] = other.call_serial;
    forward_unrouted_digits();
}

void call_port::remove_destination(int slot)
{
    if (destinations.erase(slot) == 0) return;
    destination_serials.erase(slot);
    if (valid_port_slot(slot)) call_ports()[slot].detach_obuf(index, obuf_kind::relay);
}

call_port* call_port::destination_port(int slot)
{
    call_port* other = port_in_use(slot);
    if (other == nullptr) return nullptr;
    const auto serial = destination_serials.find(slot);
    if (serial == destination_serials.end() || serial->second != other->call_serial) return nullptr;
    return other;
}

void set_rtp_dest(call_port& port, const std::set<int>& slots)
{
    srv_run_mutex.must_own("set_rtp_dest", 0);
    for (int slot : slots) {
        if (valid_port_slot(slot)) continue;
        const str text = str::sprintf("Attempt to send to port %d failed", str::make_arg(slot));
        log_add_with_domain(log_category::GENERAL, 1, port.domain, text);
        return;
    }
    const std::set<int> old = port.destinations;
    for (int slot : old) {
        if (slots.count(slot) == 0) port.remove_destination(slot);
    }
    for (int slot : slots) port.add_destination(slot);
}

void call_port::add_listener(int slot)
{
    if (!valid_port_slot(slot) || listeners.count(slot) != 0) return;
    call_ports()[slot].attach_obuf(index, obuf_kind::listen);
    listeners.insert(slot);
    determine_pt_mode(*this);
}

void call_port::remove_listener(int slot)
{
    if (listeners.erase(slot) == 0) return;
    if (valid_port_slot(slot)) call_ports()[slot].detach_obuf(index, obuf_kind::listen);
    determine_pt_mode(*this);
}

void determine_pt_mode(call_port& port)
{
    srv_run_mutex.must_own("determine_pt_mode", 0);
    if (srv_read_registry(setting::allow_pass_through) == "false") return;
    // Whatever the port adds to or takes from the audio needs it decoded.
    const bool single_source = port.obuf[0].is_free() != port.obuf[1].is_free();
    // Digits by INFO play as events of the port's own stream: relaying the
    // source's packets unchanged would leave them waiting.
    const bool events_to_play = !port.info_events_waiting.empty() || port.info_event_source >= 0;
    const int mode = !port.plays_own_media() && port.records.empty() && !events_to_play &&
                             port.listeners.empty() && !port.remote_hold &&
                             port.conference_id == 0 && port.destinations.size() == 1 && single_source
                         ? 1
                         : 0;
    if (mode == port.pt_mode) return;
    port.pt_mode = mode;
    if (mode == 0) {
        log_port(port, log_category::MEDIA, 7, str("Media-aware pass-through mode"));
        restart_rtp_clock();
    } else {
        log_port(port, log_category::MEDIA, 7, str("RTP pass-through mode"));
    }
}

bool call_port::update_rtp_destination()
{
    ip_port candidate;
    if (symmetric_rtp && usable_rtp_address(learned_source)) candidate = learned_source;
    else if (usable_rtp_address(sdp_destination)) candidate = sdp_destination;
    else return false;
    if (candidate == rtp_destination) return true;

    if (multicast_ports) {
        send_ipv4 = send_ipv6 = false;
        for (udp* socket : {&rtp_socket4, &rtcp_socket4, &rtp_socket6, &rtcp_socket6}) close_media_socket(*socket);
    } else {
        set_local_identity(candidate);
        // A browser's connection line names only its default candidate: its
        // ICE checks may still choose the other family, whose sockets then
        // stay open for them.
        const bool keep_other_family = webrtc;
        if (candidate.is_ipv6()) {
            send_ipv4 = false;
            send_ipv6 = true;
            rtp_socket6.set(candidate);
            if (!keep_other_family) {
                close_media_socket(rtp_socket4);
                close_media_socket(rtcp_socket4);
            }
        } else {
            send_ipv4 = true;
            send_ipv6 = false;
            rtp_socket4.set(candidate);
            if (!keep_other_family) {
                close_media_socket(rtp_socket6);
                close_media_socket(rtcp_socket6);
            }
        }
    }
    rtp_destination = candidate;
    unproven_sent = 0;
    // Sockets were closed: the RTP thread must forget their descriptors
    // before the numbers are given to another port's sockets.
    media_sockets_changed(index);
    if (send_codec < 0) {
        log_port(*this, log_category::MEDIA, 6,
                 str::sprintf("Sending RTP to %s, codec not set yet", str::make_arg(ip_port_to_text(candidate))));
    } else {
        log_port(*this, log_category::MEDIA, 6,
                 str::sprintf("Sending RTP to %s, codec %s", str::make_arg(ip_port_to_text(candidate)),
                              str::make_arg(codec_name(send_codec))));
    }
    return true;
}

void call_port::set_local_identity(const ip_port& destination)
{
    const str local = get_ip_adr(destination.address);
    const bool v6 = destination.is_ipv6();
    local_rtp_identity = ip_port(local, v6 ? rtp_socket6.get_port() : rtp_socket4.get_port());
    local_rtcp_identity = ip_port(local, v6 ? rtcp_socket6.get_port() : rtcp_socket4.get_port());
}

void call_port::send_multicast(const str& packet)
{
    std::vector<udp>& sockets = rtp_destination.is_ipv6() ? mcast_sockets6 : mcast_sockets4;
    for (udp& socket : sockets) {
        socket.set(rtp_destination);
        socket.send(packet);
    }
}

void setup_multicast_ports()
{
    srv_run_mutex.must_own("setup_multicast_ports", 0);
    mcast_sockets4.clear();
    mcast_sockets6.clear();
    const str addresses = srv_read_registry(setting::mcast_addresses);
    const std::vector<str> words = split_vector(addresses, ' ');
    bool any_word = false;
    for (const str& word : words) any_word = any_word || !word.empty();
    if (!any_word) {
        if (ipv4_enabled) {
            udp socket;
            if (socket.bind(0, str(), true)) mcast_sockets4.push_back(socket);
        }
        if (ipv6_enabled) {
            udp socket;
            if (socket.bind(0, str(char(0), 16), true)) mcast_sockets6.push_back(socket);
        }
    } else {
        for (const str& word : words) {
            if (word.empty()) continue;
            const str address = parse_ip_address(word);
            udp socket;
            if (!socket.bind(0, address, true)) continue;
            if (address.length() == 16) mcast_sockets6.push_back(socket);
            else mcast_sockets4.push_back(socket);
        }
    }
    const str ttl = srv_read_registry(setting::mcast_ttl);
    if (!ttl.empty() && ttl.to_int() > 0) {
        for (udp& socket : mcast_sockets4) socket.set_multicast_ttl(ttl.to_int());
        for (udp& socket : mcast_sockets6) socket.set_multicast_ttl(ttl.to_int());
    }
    multicast_sockets_changed();
}
