// Relayed telephone-events: event packets while the event frame stays at
// the head of a queue, the end packet three times once it has gone, in-band
// tones for peers that did not negotiate telephone-event.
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
