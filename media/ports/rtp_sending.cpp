// The sending clock and the packets a port sends: voice batches made from
// the frame producer, comfort noise for held calls and silent relays, raw
// and relayed packets. The RTP clock of a port (tx_timestamp) follows time
// itself, not the packets sent: batches left out for silence, hold, a late
// clock or a pause of the relay still move it on, so that the peer's jitter
// buffer places what comes next where it belongs.
#include "media/ports/rtp_sending.h"

#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"

rtimestamp rtp_batch_clock;
timeout rtp_batch_timer;

namespace {

const int64_t tick_ns = rtimestamp::ms2ticks(10);

const str& comfort_noise_payload()
{
    // RFC 3389: noise level -40 dBov, no spectral information.
    static const str payload(char(40), 1);
    return payload;
}

void report_tick_due(int32_t slot) NO_THREAD_SAFETY_ANALYSIS
{
    port_report_tick(slot);
}

void batch_due() NO_THREAD_SAFETY_ANALYSIS
{
    next_rtp_batch();
}

bool on_the_clock(const call_port& port)
{
    return port.send_active && port.pt_mode == 0;
}

// The ports on the clock, in Call-ID order, taken before any batch runs: a
// batch may end its call, which changes the index under a running loop.
struct clock_ports {
    int slots[call_leg_slots];
    int count = 0;

    clock_ports() REQUIRES(srv_run_mutex)
    {
        for (const auto& entry : call_port_index) {
            if (count < call_leg_slots && valid_port_slot(entry.second) && on_the_clock(call_ports()[entry.second])) {
                slots[count++] = entry.second;
            }
        }
    }
};

// One 10 ms step of every port on the clock; false when there was none.
bool run_tick() REQUIRES(srv_run_mutex)
{
    const clock_ports ports;
    for (int i = 0; i < ports.count; i++) {
        call_port& port = call_ports()[ports.slots[i]];
        // An earlier batch of this tick may have ended this call.
        if (!on_the_clock(port)) continue;
        port.batch_ms += 10;
        if (port.batch_ms >= port.packet_size) {
            port.batch_ms = 0;
            port.send_batch();
        }
    }
    return ports.count > 0;
}

// Ticks the clock could not serve in time: no packet goes out for them, but
// every port's RTP clock moves on by the time they stood for.
void skip_ticks(int ticks) REQUIRES(srv_run_mutex)
{
    const clock_ports ports;
    for (int i = 0; i < ports.count; i++) {
        call_port& port = call_ports()[ports.slots[i]];
        const int packet_ms = port.packet_size > 10 ? port.packet_size : 10;
        const int credit = port.batch_ms + 10 * ticks;
        const int packets = credit / packet_ms;
        port.batch_ms = credit % packet_ms;
        port.tx_timestamp = int32_t(uint32_t(port.tx_timestamp) + uint32_t(packets) * uint32_t(packet_samples(packet_ms)));
        // What follows the gap starts a new talk spurt.
        if (packets > 0) port.voice_marker_sent = false;
    }
    if (log_enabled(log_category::MEDIA, 4)) {
        log_add_message(log_category::MEDIA, 4, 0,
                        str::sprintf("Media: Sending clock %d ms late, skipped that much audio",
                                     str::make_arg(10 * ticks)),
                        empty_str);
    }
}

// Whether this packet may leave towards rtp_destination: freely once it
// has shown itself, else within the short burst.
bool may_reach_destination(call_port& port) REQUIRES(srv_run_mutex)
{
    return within_unproven_burst(port.multicast_ports || destination_shown(port), port.unproven_sent);
}

// Out through every way the port sends on: its IPv4 and IPv6 sockets and
// the multicast sockets.
void transmit(call_port& port, const str& packet, bool multicast) REQUIRES(srv_run_mutex)
{
    if (!may_reach_destination(port)) return;
    if (port.media_start.empty()) port.media_start = rtimestamp::now();
    if (port.send_ipv4) port.rtp_socket4.send(packet);
    if (port.send_ipv6) port.rtp_socket6.send(packet);
    if (multicast && port.multicast_ports) port.send_multicast(packet);
    if (port.capture.is_active()) port.capture.add_packet_now(packet, port.local_rtp_identity, port.rtp_destination);
}

// SRTP is in force once the peer's key came (the SDP exchange agreed on it,
// or DTLS-SRTP gave both keys); our own key alone is only on offer. In force,
// every RTP packet goes out protected, or not at all.
bool protect_srtp(call_port& port, str& packet) REQUIRES(srv_run_mutex)
{
    if (port.srtp_rx_key.empty()) return true;
    srtp_ctx& context = port.srtp.tx;
    context.ensure_key(port.srtp_tx_key);
    context.tag_len = port.srtp_tag_length > 0 ? port.srtp_tag_length : srtp_suite_tag_length(port.crypto_local_suite);
    return context.protect_rtp(packet) == srtp_ctx::ok;
}

void advance_timestamp(call_port& port, int samples)
{
    port.tx_timestamp = int32_t(uint32_t(port.tx_timestamp) + uint32_t(samples));
}

// The RTP clock moved on to the time of now, for a relay that may have been
// silent since its last packet (which already moved the clock one packet).
void catch_up_with_relay(call_port& port, const rtimestamp& now)
{
    if (port.tx_time.empty()) return;
    const int samples = rtimestamp::ticks2samples(now.ns_since(port.tx_time)) - packet_samples(port.packet_size);
    if (samples > 0) advance_timestamp(port, samples);
}

}  // namespace

int packet_samples(int packet_ms)
{
    return (packet_ms > 10 ? packet_ms : 10) * 8;
}

str rtp_header(bool marker, int payload_type, int sequence, int32_t timestamp, const str& ssrc)
{
    const uint32_t ts = uint32_t(timestamp);
    str header(static_cast<unsigned char>(0x80), static_cast<unsigned char>((marker ? 0x80 : 0) | (payload_type & 0x7F)),
               static_cast<unsigned char>((sequence >> 8) & 0xFF), static_cast<unsigned char>(sequence & 0xFF));
    header += str(static_cast<unsigned char>(ts >> 24), static_cast<unsigned char>((ts >> 16) & 0xFF),
                  static_cast<unsigned char>((ts >> 8) & 0xFF), static_cast<unsigned char>(ts & 0xFF));
    header += ssrc;
    return header;
}

void start_sending(call_port& port)
{
    srv_run_mutex.must_own("start_sending", 0);
    if (port.state_code >= 300) return;
    if (!port.send_active) {
        port.send_active = true;
        port.rtcp_active = true;
        if (port.cname.empty()) {
            const str user = port.from.addr_spec().get_user();
            const str host = port.from.addr_spec().get_host();
            if (host.empty()) port.cname = "PBX";
            else if (user.empty()) port.cname = host;
            else port.cname = str::sprintf("%s@%s", str::make_arg(user), str::make_arg(host));
        }
        port.batch_ms = 0;
        port.report_timer.callback(rtp_thread_queue, rtimestamp::ms2ticks(first_report_ms),
                                   callback_argument(report_tick_due, port.index));
        // Frames that waited for the start would only add delay.
        for (outgoing_buffer& queue : port.obuf) queue.keep_newest(port.packet_size / 10);
    }
    if (!rtp_batch_timer.pending()) next_rtp_batch();
}

void next_rtp_batch()
{
    srv_run_mutex.must_own("next_rtp_batch", 0);
    // A batch that starts another port's sending must not run the clock
    // inside its own tick.
    static bool in_tick = false;
    if (in_tick) return;
    const rtimestamp now = rtimestamp::now();
    // Every tick that is due runs now, however late the thread came to it:
    // the RTP thread runs one timer per cycle at most, so a re-armed timer
    // alone would fall further behind under load.
    int ticks = 1;
    if (!rtp_batch_clock.empty()) {
        const int64_t late = now.ns_since(rtp_batch_clock);
        if (late > 0) ticks += int(late / tick_ns);
    }
    if (ticks > max_catch_up_ticks) {
        skip_ticks(ticks - max_catch_up_ticks);
    }
    const int served = ticks > max_catch_up_ticks ? max_catch_up_ticks : ticks;
    bool any = false;
    in_tick = true;
    for (int i = 0; i < served; i++) any = run_tick() || any;
    in_tick = false;
    if (!any) {
        rtp_batch_clock.clear();
        rtp_batch_timer.clear();
        return;
    }
    if (rtp_batch_clock.empty()) {
        rtp_batch_clock = now;
        rtp_batch_clock += tick_ns;
    } else {
        rtp_batch_clock += tick_ns * ticks;
    }
    rtp_batch_timer.callback(rtp_thread_queue, rtp_batch_clock, callback_argument(batch_due));
}

void restart_rtp_clock()
{
    srv_run_mutex.must_own("restart_rtp_clock", 0);
    if (rtp_batch_timer.pending()) return;
    rtp_batch_clock = rtimestamp::now();
    rtp_batch_clock += tick_ns;
    rtp_batch_timer.callback(rtp_thread_queue, rtp_batch_clock, callback_argument(batch_due));
}

void port_report_tick(int32_t slot)
{
    if (!valid_port_slot(slot)) return;
    call_port& port = call_ports()[slot];
    // A relay silent for longer than a report period keeps the peer's
    // NAT binding and media audit alive with one comfort-noise packet.
    if (port.relay_offsets_set && !port.tx_time.empty() &&
        rtimestamp::now().seconds_since(port.tx_time) > report_period_s) {
        port.send_comfort_noise();
        port.relay_offsets_set = true;
    }
    port.send_rtcp_report();
    port.report_timer.callback(rtp_thread_queue, rtimestamp::s2ticks(report_period_s),
                               callback_argument(report_tick_due, slot));
}

bool address_shown(const call_port& port, const str& address)
{
    if (address.empty()) return false;
    if (!port.learned_source.empty() && address == port.learned_source.address) return true;
    return port.sdp_address_shown && address == port.sdp_destination.address;
}

bool destination_shown(const call_port& port)
{
    const ip_port& destination = port.rtp_destination;
    if (destination.empty()) return false;
    if (!port.ice_validated_source.empty() && destination == port.ice_validated_source) return true;
    return address_shown(port, destination.address);
}

void call_port::send_batch()
{
    // A port switched to fax sends T.38 on its ticks instead of RTP.
    if (!t.empty()) {
        t38::send_tick(*this);
        return;
    }
    if (rtp_destination.empty()) return;
    const int samples = packet_samples(packet_size);
    if (remote_hold) {
        if (++hold_batches >= hold_keepalive_batches) {
            hold_batches = 0;
            send_comfort_noise();
        } else {
            advance_timestamp(*this, samples);
        }
        // The first packet after the hold starts a talk spurt.
        voice_marker_sent = false;
        if (listeners.empty() || trunk_name.empty()) return;
        for (int unit = 0; unit < samples / samples_per_frame; unit++) {
            const str piece = pop_received();
            if (!piece.empty()) send_to_listeners(piece);
        }
        return;
    }
    if (send_info_event_batch()) return;
    for (const outgoing_buffer& queue : obuf) {
        if (!queue.is_free() && !queue.voice) {
            send_event_batch();
            return;
        }
    }
    send_voice_batch();
}

void call_port::send_voice_batch()
{
    const int samples = packet_samples(packet_size);
    if (send_codec < 0) {
        advance_timestamp(*this, samples);
        return;
    }
    if (!voice_marker_sent) tx_codec.reset_state(send_codec);
    const int lost_before = rx_lost;
    const int units = samples / samples_per_frame;
    str payload;
    for (int unit = 0; unit < units; unit++) {
        for (outgoing_buffer& queue : obuf) {
            if (queue.out_size() > 0 && queue.frame_codecs[queue.read_index] == telephone_event_codec) {
                queue.voice = false;
                send_event_batch();
                return;
            }
        }
        payload += get_10ms(send_codec);
    }
    const int payload_type = payload_map.get_payload_type(send_codec);
    if (rx_lost - lost_before == units && silence_skips < max_silence_skips) {
        silence_skips++;
        advance_timestamp(*this, samples);
        voice_marker_sent = false;
        return;
    }
    if (payload_type < 0 || payload.empty()) {
        advance_timestamp(*this, samples);
        return;
    }
    last_payload_size = payload.length();
    send_rtp(payload, payload_type);
    silence_skips = 0;
}

void call_port::send_rtp(const str& payload, int payload_type)
{
    if (payload.empty()) return;
    if (relay_offsets_set) {
        relay_offsets_set = false;
        catch_up_with_relay(*this, rtimestamp::now());
    }
    const bool marker = !voice_marker_sent;
    voice_marker_sent = true;
    event_marker_sent = false;
    str packet = rtp_header(marker, payload_type, tx_seq, tx_timestamp, ssrc);
    packet += payload;
    tx_packets++;
    tx_bytes += packet.length() - rtp_header_bytes;
    if (protect_srtp(*this, packet)) transmit(*this, packet, true);
    tx_seq++;
    advance_timestamp(*this, packet_samples(packet_size));
}

void call_port::send_comfort_noise()
{
    voice_marker_sent = false;
    send_rtp(comfort_noise_payload(), comfort_noise_payload_type);
    voice_marker_sent = false;
}

void call_port::send_raw(const str& packet, const rtimestamp& received)
{
    transmit(*this, packet, false);
    tx_packets++;
    tx_bytes += packet.length() - rtp_header_bytes;
    tx_time = received;
}

void call_port::send_passthrough(const str& payload, bool marker, int payload_type, const rtimestamp& received)
{
    if (payload.empty()) return;
    str packet = rtp_header(marker, payload_type, tx_seq, tx_timestamp, ssrc);
    packet += payload;
    tx_packets++;
    tx_bytes += packet.length() - rtp_header_bytes;
    if (protect_srtp(*this, packet)) transmit(*this, packet, true);
    tx_seq++;
    advance_timestamp(*this, packet_samples(packet_size));
    tx_time = received;
}

void call_port::send_relayed(int source_seq, int32_t source_timestamp, bool new_stream, const str& payload, bool marker,
                             int payload_type, const rtimestamp& received)
{
    if (!relay_offsets_set || new_stream) {
        // A new source while relaying: our clock goes on from where time has
        // got to, not from where the old source stopped.
        if (relay_offsets_set) catch_up_with_relay(*this, received);
        relay_offsets_set = true;
        relay_seq_offset = int(uint32_t(tx_seq) - uint32_t(source_seq));
        relay_ts_offset = int32_t(uint32_t(tx_timestamp) - uint32_t(source_timestamp));
    }
    tx_seq = int(uint32_t(source_seq) + uint32_t(relay_seq_offset));
    tx_timestamp = int32_t(uint32_t(source_timestamp) + uint32_t(relay_ts_offset));
    send_passthrough(payload, marker, payload_type, received);
}
