// RTP receive of a media port. The order of decisions is fixed: what the
// datagram is, whether it belongs to the locked stream, its sequence
// number, the statistics, telephone-events, the port's own consumers of
// decoded audio, and last the ports it sends into.
#include "media/ports/rtp_receive.h"

#include "server/engine_messages.h"
#include "media/codecs/codec.h"
#include "media/codecs/codec_table.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "media/ports/conference_mixer.h"
#include "media/ports/dtmf_forwarding.h"
#include "media/ports/media_audit.h"
#include "media/ports/rtp_sending.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"
#include "sip/transport/stun.h"

namespace {

constexpr int stun_binding_request = 0x0001;
constexpr int stun_binding_response = 0x0101;
constexpr int stun_mapped_address = 0x0001;
constexpr int zrtp_first_byte = 16;
// The end bit of an RFC 4733 payload's second byte, and the volume (10)
// of the events made from in-band digits.
constexpr unsigned char event_end_bit = 0x80;
constexpr unsigned char event_volume = 0x0A;
// 16-bit linear audio of 10 ms.
constexpr int linear_frame_bytes = 160;
// The hang-up tone ends the call this soon, from the engine timer thread.
constexpr int hangup_tone_audit_ms = 10;

unsigned byte_at(const str& data, int offset)
{
    return offset >= 0 && offset < data.length() ? data.get_bytes()[offset] : 0;
}

uint32_t be32_at(const str& data, int offset)
{
    return (byte_at(data, offset) << 24) | (byte_at(data, offset + 1) << 16) | (byte_at(data, offset + 2) << 8) |
           byte_at(data, offset + 3);
}

str be32_bytes(uint32_t value)
{
    return str(static_cast<unsigned char>(value >> 24), static_cast<unsigned char>(value >> 16),
               static_cast<unsigned char>(value >> 8), static_cast<unsigned char>(value));
}

str event_payload(int code, unsigned char flags, int duration)
{
    const unsigned cut = static_cast<unsigned>(duration) & 0xFFFF;
    return str(static_cast<unsigned char>(code), flags, static_cast<unsigned char>(cut >> 8),
               static_cast<unsigned char>(cut));
}

// The packet as one destination receives it: in-band digits may turn it
// into a telephone-event for destinations that ask for that.
struct relayed_packet {
    int codec_number;
    str payload;
    uint32_t timestamp;
    str timestamp_bytes;
};

// In-band DTMF of this port's audio as telephone-events for a destination
// that wants them; the destination keeps the state of the event it gets.
void convert_inband_digit(call_port& destination, int digit, int audio_length, relayed_packet& packet)
{
    const int samples = (audio_length / linear_frame_bytes) * samples_per_frame;
    if (digit < 0 || digit > 15) {
        if (destination.rx_dtmf_duration <= 0) return;
        packet.payload = event_payload(destination.rx_dtmf_digit, event_end_bit | event_volume,
                                       destination.rx_dtmf_duration);
        packet.timestamp = static_cast<uint32_t>(destination.rx_dtmf_start_ts);
        destination.rx_dtmf_duration = 0;
        destination.rx_dtmf_digit = -1;
    } else if (digit == destination.rx_dtmf_digit) {
        destination.rx_dtmf_duration += samples;
        packet.payload = event_payload(digit, event_volume, destination.rx_dtmf_duration);
        packet.timestamp = static_cast<uint32_t>(destination.rx_dtmf_start_ts);
    } else {
        // A new digit; one that replaces a running one ends that event with
        // the same packet.
        const bool replaces = destination.rx_dtmf_digit >= 0;
        destination.rx_dtmf_digit = digit;
        destination.rx_dtmf_duration = samples;
        destination.rx_dtmf_start_ts = static_cast<int>(packet.timestamp);
        packet.payload = event_payload(digit, replaces ? event_end_bit | event_volume : event_volume, samples);
    }
    packet.codec_number = telephone_event_codec;
    packet.timestamp_bytes = be32_bytes(packet.timestamp);
}

void put_frames(call_port& destination, int source, const relayed_packet& packet)
{
    frame_layout layout;
    if (!frame_layout_of(packet.codec_number, packet.payload.length(), layout)) return;
    int32_t timestamp = static_cast<int32_t>(packet.timestamp);
    for (int position = 0; position + layout.bytes <= packet.payload.length(); position += layout.bytes) {
        destination.insert_frame(source, obuf_kind::relay, packet.codec_number, timestamp,
                                 packet.payload.midstr(position, layout.bytes));
        for (int entry = 1; entry < layout.entries; entry++) {
            destination.insert_frame(source, obuf_kind::relay, packet.codec_number,
                                     static_cast<int32_t>(uint32_t(timestamp) + uint32_t(entry * samples_per_frame)),
                                     str());
        }
        timestamp = static_cast<int32_t>(uint32_t(timestamp) + uint32_t(layout.step));
    }
}

// Checks and decrypts a received SRTP packet in place under the port's
// receive key; dropped packets are counted and logged now and then.
bool unprotect_srtp(call_port& port, str& packet) REQUIRES(srv_run_mutex)
{
    srtp_ctx& context = port.srtp.rx;
    context.ensure_key(port.srtp_rx_key);
    context.tag_len = port.srtp_tag_length;
    context.mki_len = port.srtp_rx_mki_length;
    const srtp_ctx::result result = context.unprotect_rtp(packet);
    if (result == srtp_ctx::ok) return true;
    const bool replayed = result == srtp_ctx::replayed;
    int& count = replayed ? port.srtp_replay_count : port.srtp_bad_mac_count;
    count++;
    if (count == 10 || count == 100 || count == 1000) {
        log_port(port, log_category::MEDIA, 4,
                 str::sprintf(replayed ? "Dropped %d replayed SRTP packets" : "Dropped %d SRTP packets with wrong MAC",
                              str::make_arg(count)));
    }
    return false;
}

// The port's audio as the stream lock sees it.
stream_lock_state audio_lock(const call_port& port)
{
    stream_lock_state lock;
    lock.latched = port.learned_source;
    lock.signalled = port.sdp_destination;
    lock.ssrc = port.remote_ssrc;
    lock.sequence = port.rx_seq;
    lock.first_sent = port.media_start;
    lock.authenticated = !port.srtp_rx_key.empty();
    return lock;
}

}  // namespace

str stun_plain_answer(const str& request, const ip_port& source)
{
    if (request.length() < 20 || byte_at(request, 0) != 0 || byte_at(request, 1) != stun_binding_request) return str();
    stun_packet answer(stun_binding_response, request.midstr(8, 12), true);
    answer.mapped_address = stun_address_value(source.is_ipv6() ? 2 : 1, source.address, source.port);
    static_assert(stun_mapped_address == 0x0001);
    return answer.serialize();
}

bool stun_accepted(const call_port& port, const str& data, const ip_port& source)
{
    if (!port.learned_source.empty() && source != port.learned_source) return false;
    const stun_packet message(data, true);
    if (!port.ice_local_pwd.empty() && message.check_integrity(port.ice_local_pwd)) return true;
    return !port.ice_remote_pwd.empty() && message.check_integrity(port.ice_remote_pwd);
}

bool frame_layout_of(int codec_number, int payload_length, frame_layout& layout)
{
    switch (codec_number) {
    case codec_id::pcmu:
    case codec_id::pcma:
    case codec_id::g722:
        layout = {80, 80, 1};
        return true;
    case codec_id::g726_32:
        layout = {40, 80, 1};
        return true;
    case codec_id::g729:
        layout = {10, 80, 1};
        return true;
    case codec_id::gsm:
        // 65-byte frames are the Microsoft form: two 20 ms frames in one.
        if (payload_length % 65 == 0) layout = {65, 320, 4};
        else layout = {33, 160, 2};
        return true;
    default:
        return false;
    }
}

stream_verdict judge_stream_packet(const call_port& port, const ip_port& source, const str& packet_ssrc,
                                   int sequence16, const rtimestamp& arrival)
{
    return judge_stream(audio_lock(port), source, packet_ssrc, sequence16, arrival);
}

void call_port::answer_stun(const str& data, const ip_port& source, const rtimestamp& arrival)
{
    srv_run_mutex.must_own("call_port::answer_stun", 0);
    const str answer = stun_plain_answer(data, source);
    if (!answer.empty()) send_raw(answer, arrival);
}

void call_port::count_foreign(const ip_port& source, const str& packet_ssrc)
{
    if (foreign_packets >= foreign_log_every) {
        log_port(*this, log_category::MEDIA, 5,
                 str::sprintf("Ignoring media from %s (0x%h)", str::make_arg(ip_port_to_text(source)),
                              str::make_arg(packet_ssrc)));
        foreign_packets = 0;
    } else {
        foreign_packets++;
    }
}

void call_port::receive_rtp(const str& data, const ip_port& source, const rtimestamp& arrival)
{
    srv_run_mutex.must_own("call_port::receive_rtp", 0);
    const int length = data.length();
    if (length == 0) return;
    if (local_rtp_identity.empty()) set_local_identity(source);
    if (capture.is_active()) capture.add_packet(data, source, local_rtp_identity, arrival);
    if (length < rtp_header_bytes) return;
    const unsigned first = byte_at(data, 0);

    if (first <= 1) {
        // Only an authenticated check from the locked source keeps the call
        // alive or makes the port answer.
        if (!stun_accepted(*this, data, source)) return;
        last_rtp_time = arrival;
        answer_stun(data, source, arrival);
        return;
    }
    if (first >= 20 && first <= 23) {
        if (ice_validated_source.empty() || source != ice_validated_source) return;
        post_dtls_input(data, call_id, str("dtlsinput"));
        return;
    }
    if (first == zrtp_first_byte || zrtp_secure) {
        // ZRTP is relayed unchanged. It never opens the stream: before the
        // peer's first RTP packet only the address its SDP named may use it,
        // later only the locked source.
        const str relayed_ssrc = data.midstr(8, 4);
        const bool taken = learned_source.empty()
                               ? judge_stream(audio_lock(*this), source, relayed_ssrc, 0, arrival, false) ==
                                     stream_verdict::latch
                               : source == learned_source;
        if (!taken) {
            count_foreign(source, relayed_ssrc);
            return;
        }
        if (be32_at(data, 4) == 0x5A525450u) {
            const str type = data.midstr(16, 8);
            if (type == "Conf2ACK" || type == "Confirm2") zrtp_secure = true;
            else if (type == "GoClear " || type == "ClearACK") zrtp_secure = false;
        } else if (zrtp_secure && source == learned_source && relayed_ssrc == remote_ssrc &&
                   is_rtp_datagram(data)) {
            // The secured stream of the locked peer goes on: the call lives.
            last_rtp_time = arrival;
        }
        if (learned_source.empty()) {
            learned_source = source;
            update_rtp_destination();
        }
        for (int slot : destinations) {
            call_port* destination = destination_port(slot);
            if (destination == nullptr) continue;
            destination->ssrc = relayed_ssrc;
            destination->send_raw(data, arrival);
        }
        return;
    }
    // Anything else that is no RTP neither keeps the call alive nor moves
    // the stream.
    if ((first & 0xC0) != 0x80) return;

    // The RTP header; bytes beyond the datagram read as 0.
    const int payload_type = byte_at(data, 1) & 0x7F;
    int codec_number = payload_map.get_codec(payload_type);
    if (codec_number < 0 && payload_type == telephone_event_pt) codec_number = telephone_event_codec;
    int header = rtp_header_bytes + 4 * int(first & 0x0F);
    if (first & 0x10) header += 4 * int((byte_at(data, header + 2) << 8) | byte_at(data, header + 3)) + 4;
    const str packet_ssrc = data.midstr(8, 4);
    const uint32_t timestamp = be32_at(data, 4);
    const int sequence16 = int((byte_at(data, 2) << 8) | byte_at(data, 3));

    // Only a packet whose tag proves it may move the stream lock.
    str clear_packet = data;
    if (!srtp_rx_key.empty() && !unprotect_srtp(*this, clear_packet)) return;

    // Stream lock.
    bool new_stream = false;
    bool first_of_stream = false;
    switch (judge_stream_packet(*this, source, packet_ssrc, sequence16, arrival)) {
    case stream_verdict::accept:
    case stream_verdict::follow:
        break;
    case stream_verdict::ignore:
        count_foreign(source, packet_ssrc);
        return;
    case stream_verdict::latch:
    case stream_verdict::retune:
        if (remote_ssrc.empty()) {
            remote_ssrc = packet_ssrc;
            first_of_stream = true;
            break;
        }
        if (packet_ssrc == remote_ssrc) break;
        if (source == learned_source) {
            log_port(*this, log_category::MEDIA, 5, str("Tuning to new SSRC"));
        } else {
            log_port(*this, log_category::MEDIA, 5,
                     str::sprintf("Tuning to new SSRC from %s", str::make_arg(ip_port_to_text(source))));
        }
        remote_ssrc = packet_ssrc;
        new_stream = true;
        first_of_stream = true;
        foreign_packets = 0;
        rx_seq = 0x8000;
        break;
    }

    str payload = header < clear_packet.length() ? clear_packet.midstr(header) : str();
    const int previous = rx_seq;
    rx_seq = extend_sequence(previous, sequence16);

    // Symmetric RTP: the stream's source is where its answers go.
    if (source != learned_source) {
        learned_source = source;
        update_rtp_destination();
    }

    rx_packets++;
    rx_bytes += length;
    rtp_received = true;
    rx_last_codec = codec_number;
    last_rtp_time = arrival;
    const int arrival_time = arrival_ticks(arrival);
    if (new_stream) {
        xr.restart_jitter();
        xr.model.restart_sequence();
    }
    xr.update_jitter(static_cast<int>(timestamp), arrival_time);
    // The loss model sees every packet: the quality report at the leg's
    // end describes what came, whether or not the peer asked for extended
    // reports.
    if (do_rtcp_xr()) xr.add_packet(rx_seq, static_cast<int>(timestamp), arrival_time);
    else xr.count_packet(rx_seq, arrival_time);
    rx_jitter_eighths = xr.get_jitter();

    if (rx_seq == previous && !first_of_stream) return;

    // Telephone-events of the peer: one report per event (its timestamp).
    if (telephone_event_pt == -1 && payload.length() == 4 && byte_at(payload, 0) <= 11) {
        telephone_event_pt = payload_type;
        if (codec_number < 0) codec_number = telephone_event_codec;
        log_port(*this, log_category::MEDIA, 7,
                 str::sprintf("Received RFC4733 DTMF on codec %d", str::make_arg(payload_type)));
    }
    const bool is_event = payload_type == telephone_event_pt;
    if (is_event && !payload.empty() && (!last_event_set || static_cast<int>(timestamp) != last_event_ts)) {
        const char event = static_cast<char>(byte_at(payload, 0));
        if (analyse_dtmf) report_dtmf(event);
        last_event_ts = static_cast<int>(timestamp);
        last_event_set = true;
        forward_dtmf_info(event);
    }

    // Decoded audio for the port's own consumers.
    const bool dtmf_condition = fax_detection || (telephone_event_pt == -1 && inband_dtmf);
    const bool wants_audio =
        dtmf_condition || tone_detect_on || !records.empty() || !listeners.empty() || conference_id != 0;
    const str audio = wants_audio ? reorder_decode(rx_seq, codec_number, payload, new_stream) : str();

    int inband_digit = -1;
    if (dtmf_condition && !audio.empty()) {
        dtmf_rx.feed(audio);
        const str heard = dtmf_rx.get_dtmf_nums();
        for (int i = 0; i < heard.length(); i++) {
            const char character = heard[i];
            if (character == 'F') {
                if (fax_detection) report_dtmf('F');
                continue;
            }
            if (!inband_dtmf) continue;
            const int code = event_code_of(character);
            // Silence and unclear blocks between digits are no digits.
            if (code < 0) continue;
            if (analyse_dtmf) report_dtmf(static_cast<char>(code));
            forward_dtmf_info(static_cast<char>(code));
        }
        inband_digit = event_code_of(dtmf_rx.stable_digit());
    }

    if (tone_detect_on && !audio.empty()) {
        tones.feed(audio);
        // Armed once: later packets must not push the end further away.
        if (tones.disconnected() && rtp_timeout != 0) {
            rtp_timeout = 0;
            rtp_timer.callback(sip_thread_queue, rtimestamp::ms2ticks(hangup_tone_audit_ms),
                               callback_argument(media_audit, index));
        }
    }

    if ((!records.empty() || !listeners.empty()) && !audio.empty()) {
        for (int position = 0; position < audio.length(); position += linear_frame_bytes) {
            push_received(audio.midstr(position, linear_frame_bytes));
        }
    }

    if (conference_id != 0 && !muted) {
        auto mixer = confmixs().find(conference_id);
        if (mixer != confmixs().end() && (!mixer->second.muted() || conf_moderator)) {
            if (telephone_event_pt == -1 || telephone_event_pt != payload_type) {
                for (int position = 0; position + linear_frame_bytes <= audio.length(); position += linear_frame_bytes)
                    mixer->second.feed(index, audio.midstr(position, linear_frame_bytes));
            } else if (byte_at(payload, 1) & event_end_bit) {
                mixer->second.reset_part(index);
            }
        }
    }

    // The ports this one sends into, in ascending slot order.
    for (int slot : destinations) {
        call_port* destination = destination_port(slot);
        if (destination == nullptr) continue;
        relayed_packet packet{codec_number, payload, timestamp, data.midstr(4, 4)};
        if (dtmf_condition && !audio.empty() && destination->inband_to_rfc4733) {
            convert_inband_digit(*destination, inband_digit, audio.length(), packet);
        }

        if (destination->pt_mode == 1) {
            if (destination->packet_size == packet_size) {
                const int destination_type = destination->payload_map.get_payload_type(packet.codec_number);
                const bool passes = destination_type >= 0 &&
                                    (!destination->codec_lock || packet.codec_number == destination->send_codec ||
                                     packet.codec_number == telephone_event_codec ||
                                     packet.codec_number == codec_id::cn || packet.codec_number == codec_id::linear);
                if (passes) {
                    destination->send_relayed(rx_seq, static_cast<int32_t>(packet.timestamp), new_stream,
                                              packet.payload, (byte_at(data, 1) & 0x80) != 0, destination_type,
                                              arrival);
                    return;
                }
                if (destination->send_codec >= 0) {
                    log_port(*destination, log_category::MEDIA, 6,
                             str::sprintf("Different Codecs (local %s, remote %s), falling back to transcoding",
                                          str::make_arg(packet.codec_number < 0 ? str("Unknown")
                                                                                : codec_name(packet.codec_number)),
                                          str::make_arg(codec_name(destination->send_codec))));
                    destination->pt_mode = 0;
                    start_sending(*destination);
                }
            } else {
                log_port(*destination, log_category::MEDIA, 6,
                         str::sprintf("Different packet size (%d and %d), falling back to transcoding",
                                      str::make_arg(destination->packet_size), str::make_arg(packet_size)));
                destination->pt_mode = 0;
                start_sending(*destination);
            }
        }

        if (packet.codec_number == telephone_event_codec) {
            if (byte_at(packet.payload, 1) & event_end_bit) {
                event_code = -1;
                destination->clear_jitter(index, obuf_kind::relay);
            } else if (!packet.payload.empty() && byte_at(packet.payload, 0) <= 15) {
                destination->set_oob(index, obuf_kind::relay, static_cast<int32_t>(packet.timestamp),
                                     packet.timestamp_bytes, static_cast<char>(byte_at(packet.payload, 0)));
            }
            continue;
        }
        put_frames(*destination, index, packet);
    }
}
