// Relayed telephone-events: event packets while the event frame stays at
// the head of a queue, the end packet three times once it has gone, in-band
// tones for peers that did not negotiate telephone-event; and the events
// played for digits that came by INFO.
#include "media/ports/telephone_events.h"

#include "media/ports/call_port.h"
#include "media/ports/rtp_sending.h"

namespace {

void transmit(call_port& port, const str& packet) REQUIRES(srv_run_mutex)
{
    if (port.send_ipv4) port.rtp_socket4.send(packet);
    if (port.send_ipv6) port.rtp_socket6.send(packet);
    if (port.multicast_ports) port.send_multicast(packet);
}

void advance(call_port& port)
{
    port.tx_seq++;
    port.tx_timestamp = int32_t(uint32_t(port.tx_timestamp) + uint32_t(packet_samples(port.packet_size)));
}

// How long an event stands for a digit that came by INFO: the Duration a
// keypad INFO usually gives.
constexpr int info_event_ms = 160;
// The audio after such an event before the next one starts, so that the
// peer sees two events even for the same key twice (RFC 4733 2.5).
constexpr int info_event_pause_ms = 60;

// The head frame of a queue that carries an event: 4 identity bytes, code.
bool holds_event(const outgoing_buffer& queue)
{
    return queue.out_size() > 0 && queue.frame_codecs[queue.read_index] == telephone_event_codec &&
           queue.frames[queue.read_index].length() >= 5;
}

}  // namespace

void call_port::send_event_batch()
{
    const int event_payload_type = payload_map.get_payload_type(telephone_event_codec);
    const int samples = packet_samples(packet_size);
    const outgoing_buffer* event_queue = nullptr;
    bool all_hold_events = true;
    for (const outgoing_buffer& queue : obuf) {
        if (queue.is_free() || queue.voice) continue;
        if (!holds_event(queue)) all_hold_events = false;
        else if (event_queue == nullptr) event_queue = &queue;
    }

    if (all_hold_events) {
        if (event_queue == nullptr) return;
        const str& frame = event_queue->frames[event_queue->read_index];
        const str identity = frame.leftstr(4);
        if (identity != event_id) {
            event_id = identity;
            event_timestamp = tx_timestamp;
            event_code = static_cast<unsigned char>(frame[4]);
            event_duration = 0;
        }
        if (event_payload_type < 0) {
            send_inband_dtmf(event_code);
            return;
        }
        event_duration += samples;
        const str packet = build_event_packet(event_code, event_duration, false);
        transmit(*this, packet);
        tx_packets++;
        tx_bytes += packet.length() - rtp_header_bytes;
        advance(*this);
        return;
    }

    if (event_payload_type < 0) {
        send_inband_dtmf(event_code);
        dtmf_tx_tone.reset();
    } else {
        event_duration += samples;
        const str packet = build_event_packet(event_code, event_duration, true);
        for (int copy = 0; copy < event_end_copies; copy++) transmit(*this, packet);
        tx_packets += event_end_copies;
        tx_bytes += event_end_copies * (packet.length() - rtp_header_bytes);
        advance(*this);
    }
    event_id.clear();
    for (outgoing_buffer& queue : obuf) {
        queue.voice = true;
        queue.out_clear();
    }
}

// Both the event and the pause after it are measured on the sending clock,
// batch by batch: a clock that runs late (a busy machine) delays an event
// but never shortens or loses it, and nothing another thread times can end
// it before its packets went out.
bool call_port::send_info_event_batch()
{
    const int packet_ms = packet_size > 10 ? packet_size : 10;
    if (info_event_source < 0) {
        if (info_event_pause_ms_left > 0) {
            info_event_pause_ms_left -= packet_ms;
            return false;
        }
        if (info_events_waiting.empty()) return false;
        const auto [source, code] = info_events_waiting.front();
        info_events_waiting.erase(info_events_waiting.begin());
        info_event_source = source;
        info_event_ms_left = info_event_ms;
        event_code = code;
        event_timestamp = tx_timestamp;
        event_duration = 0;
        event_marker_sent = false;
        // A relayed event that was cut short starts afresh after this one.
        event_id.clear();
    }
    // The event stands in the place of the source's audio, which is not
    // played late after it.
    clear_jitter(info_event_source, obuf_kind::relay);
    info_event_ms_left -= packet_ms;
    const bool end = info_event_ms_left <= 0;
    if (end) {
        info_event_source = -1;
        info_event_pause_ms_left = info_event_pause_ms;
    }
    // A peer that no longer takes telephone-event (a new offer left it out)
    // hears the tone instead.
    if (payload_map.get_payload_type(telephone_event_codec) < 0) {
        send_inband_dtmf(event_code);
        if (end) dtmf_tx_tone.reset();
        return true;
    }
    event_duration += packet_samples(packet_size);
    const str packet = build_event_packet(event_code, event_duration, end);
    const int copies = end ? event_end_copies : 1;
    for (int copy = 0; copy < copies; copy++) transmit(*this, packet);
    tx_packets += copies;
    tx_bytes += copies * (packet.length() - rtp_header_bytes);
    advance(*this);
    return true;
}

str call_port::build_event_packet(int code, int duration, bool end)
{
    const bool marker = !event_marker_sent;
    voice_marker_sent = false;
    event_marker_sent = true;
    // The duration field has 16 bits; a longer event keeps the largest value.
    const int field = duration > 0xFFFF ? 0xFFFF : duration;
    str packet = rtp_header(marker, payload_map.get_payload_type(telephone_event_codec), tx_seq, event_timestamp, ssrc);
    packet += str(static_cast<unsigned char>(code & 0xFF), static_cast<unsigned char>((end ? 0x80 : 0) | event_volume),
                  static_cast<unsigned char>((field >> 8) & 0xFF), static_cast<unsigned char>(field & 0xFF));
    return packet;
}

void call_port::send_inband_dtmf(int code)
{
    if (send_codec < 0) return;
    str samples;
    for (int unit = 0; unit < packet_samples(packet_size) / samples_per_frame; unit++) {
        samples += dtmf_tx_tone.get_10ms(code);
    }
    if (!voice_marker_sent) tx_codec.reset_state(send_codec);
    const int payload_type = payload_map.get_payload_type(send_codec);
    if (payload_type < 0) return;
    send_rtp(tx_codec.encode(send_codec, samples), payload_type);
}
