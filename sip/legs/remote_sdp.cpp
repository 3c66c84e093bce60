// The peer's session descriptions: every SDP the peer of a leg sends, in a
// request or a response, goes through call_port::process_remote_sdp, which
// moves the offer/answer state and then either relays other media (video,
// T.38) unchanged between two legs or reads the audio section into the
// port: payload types, destinations, packet time, RTCP and SDES keys.
// srv_run_mutex held by every caller.
#include "core/text/encoding.h"
#include "core/text/string_constants.h"
#include "media/codecs/codec_table.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "media/ports/media_sockets.h"
#include "media/ports/passthrough_streams.h"
#include "media/ports/rtp_thread.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/engine_settings.h"
#include "sip/legs/leg_sdp.h"
#include "sip/message/sdp_check.h"
#include "sip/registration/trunk.h"

namespace {

const str s_audio("audio");
const str s_video("video");
const str s_image("image");
const str s_udptl("udptl");
const str s_rtp_avp("RTP/AVP");
const str s_rtp_savp("RTP/SAVP");
const str s_rtp_savpf("RTP/SAVPF");
const str s_udp_tls_savpf("UDP/TLS/RTP/SAVPF");
const str s_crypto("crypto");
const str s_rtcp("rtcp");
const str s_blank(" ");
const str s_trim_set(" \t\r\n");

// Suites whose keys the port takes. AES_CM_128_HMAC_SHA1_0 is not among
// them: without authentication anyone on the path could alter the media.
struct srtp_suite {
    const char* name;
    int tag_length;
};
constexpr srtp_suite accepted_suites[] = {
    {"AES_CM_128_HMAC_SHA1_32", 4},
    {"AES_CM_128_HMAC_SHA1_80", 10},
};

bool is_rtp_profile(const str& protocol)
{
    return protocol == s_rtp_avp || protocol == s_rtp_savp || protocol == s_rtp_savpf || protocol == s_udp_tls_savpf;
}

// SRTP master key and salt (RFC 3711: 16 + 14 bytes).
constexpr int srtp_master_bytes = 30;
// The longest crypto line taken: tag, suite, one key with lifetime and MKI,
// and a few session parameters.
constexpr int max_crypto_line = 256;

bool is_t38(const m_line& media) { return media.media == s_image && media.protocol == s_udptl; }

// An integer format word, as a payload type; false for names and for text
// that is not a plain number.
bool format_number(const str& format, int& number)
{
    if (!format.is_number()) return false;
    number = format.to_int();
    return true;
}

// The name and value of an "a=" line; false for other lines.
bool split_attribute(const str& line, str& name, str& value)
{
    if (line.length() < 2 || line[0] != 'a' || line[1] != '=') return false;
    const int colon = line.find(str_view(str(":")));
    if (colon < 0) {
        name = line.midstr(2);
        value.clear();
    } else {
        name = line.midstr(2, colon - 2);
        value = line.midstr(colon + 1);
    }
    return true;
}

// A relay socket bound in the port's range on the wildcard address of the
// destination's family; closed when ten draws all failed.
void bind_relay_socket(udp& socket, const call_port& owner, bool ipv6) REQUIRES(srv_run_mutex)
{
    if (socket.open()) return;
    const str wildcard(char(0), ipv6 ? 16 : 4);
    for (int attempt = 0; attempt < socket_attempts; attempt++) {
        if (socket.bind(random_rtp_port(owner.port_begin, owner.port_end), wildcard, true)) {
            socket.set_tos(owner.tos);
            return;
        }
    }
}

bool address_shown_by_signalling(const call_port& port, const str& address) REQUIRES(srv_run_mutex);

// Relays the media this port cannot handle (video, T.38 towards a leg that
// handles it) between this port's peer and the peers of its destinations.
void relay_description(call_port& port, const sdp& description) REQUIRES(srv_run_mutex)
{
    port.passthrough_sdp = description;
    port.transparent_state = port.transparent_state == 2 ? 3 : 2;
    const str base_address = sdp_address(description.connection_address);
    for (m_line& media : port.passthrough_sdp.m_lines) {
        const int remote_port = media.port.to_int();
        if (!media.port.is_number() || remote_port <= 0) continue;
        const ip_port destination(media_connection_address(media, base_address), remote_port);
        const int kind = media_relay_kind(media);
        // Audio keeps the leg's own port; localize_sdp rewrites it below.
        if (destination.address.empty() || kind == 0) continue;

        call_port::transparent_port& own = port.transparent_ports[kind];
        own.carries_rtp = kind == relay_video;
        signal_passthrough_address(own, destination, address_shown_by_signalling(port, destination.address));
        bind_relay_socket(own.socket, port, destination.is_ipv6());
        for (int slot : port.destinations) {
            if (!valid_port_slot(slot)) continue;
            call_port::transparent_port& theirs = call_ports()[slot].transparent_ports[kind];
            theirs.carries_rtp = kind == relay_video;
            bind_relay_socket(theirs.socket, port, destination.is_ipv6());
            media.port = str(theirs.socket.open() ? theirs.socket.get_port() : 0, 0);
        }
    }
    localize_sdp(port.passthrough_sdp);
    // The RTP thread watches the relay sockets bound above from its next pass.
    media_sockets_changed(port.index);
    for (int slot : port.destinations) {
        if (!valid_port_slot(slot)) continue;
        media_sockets_changed(slot);
        call_port& other = call_ports()[slot];
        other.transparent_state = port.transparent_state;
        other.send_codec_update();
    }
}

// One SDES crypto line the port can use: an accepted suite and a master key
// with salt of exactly the size the suites take.
struct crypto_offer {
    const srtp_suite* suite = nullptr;
    str suite_name;
    int tag = 0;
    str inline_value;
    str key;
};

bool read_crypto(const str& attribute, crypto_offer& offer)
{
    // A longer line carries more than one suite and key could; it is no
    // line the port can take.
    if (attribute.length() > max_crypto_line) return false;
    offer.suite_name = attribute.word(1, s_blank);
    offer.suite = nullptr;
    for (const srtp_suite& candidate : accepted_suites) {
        if (offer.suite_name == candidate.name) offer.suite = &candidate;
    }
    if (offer.suite == nullptr) return false;
    const str tag = attribute.word(0, s_blank);
    if (!tag.is_number()) return false;
    offer.tag = tag.to_int();
    const str key_parameters = attribute.word(2, s_blank);
    if (key_parameters.leftstr(7) != "inline:") return false;
    offer.inline_value = key_parameters.midstr(7);
    offer.key = base64_decode(offer.inline_value.field(0, '|'));
    return offer.key.length() == srtp_master_bytes;
}

// A secure profile keyed by SDES in the description itself.
bool sdes_profile(const m_line& media) { return media.protocol == s_rtp_savp || media.protocol == s_rtp_savpf; }

// An audio section the port can take: plain RTP, DTLS-SRTP (keyed by its
// handshake), or SDES with a key the port may take (only from a message
// that came over TLS). A secure offer is never answered as plain RTP.
bool usable_audio(const m_line& media, bool over_tls)
{
    if (media.media != s_audio || !is_rtp_profile(media.protocol)) return false;
    if (!sdes_profile(media)) return true;
    if (!over_tls) return false;
    crypto_offer offer;
    for (const str& attribute : media.get_attributes(s_crypto)) {
        if (read_crypto(attribute, offer)) return true;
    }
    return false;
}

// The first acceptable SDES crypto line of the audio section.
void take_crypto(call_port& port, const m_line& audio) REQUIRES(srv_run_mutex)
{
    crypto_offer offer;
    for (const str& attribute : audio.get_attributes(s_crypto)) {
        if (!read_crypto(attribute, offer)) continue;
        const srtp_suite* suite = offer.suite;
        const str& suite_name = offer.suite_name;
        port.remote_crypto_suite = suite_name;
        port.remote_profile = audio.protocol;
        port.remote_crypto_tag = offer.tag;
        const str& inline_value = offer.inline_value;
        const str& key = offer.key;
        if (key != port.srtp_rx_key) {
            port.srtp_rx_key = key;
            port.setup_srtp_rx();
        }
        port.srtp_tag_length = suite->tag_length;
        // Our answer names the suite and tag the peer chose (RFC 4568
        // 5.1.2): a peer that offered only the 80-bit tag must not be
        // answered with a 32-bit one.
        if (port.crypto_local_suite != suite_name || port.crypto_tag != port.remote_crypto_tag) {
            port.crypto_local_suite = suite_name;
            port.crypto_tag = port.remote_crypto_tag;
            port.update_crypto_attribute();
        }
        // key|lifetime|MKI:length (RFC 4568 6.1): without the lifetime the
        // MKI part is not read.
        const str mki = inline_value.field(2, '|');
        if (!mki.empty()) {
            port.srtp_rx_mki = mki.field(0, ':').to_int();
            port.srtp_rx_mki_length = mki.field(1, ':').to_int();
        }
        return;
    }
}

// The payload types of the audio section, its attributes and destination.
void take_audio(call_port& port, const m_line& audio, ip_port& rtcp) REQUIRES(srv_run_mutex)
{
    port.sdp_destination.port = audio.port.to_int();
    for (const str& format : audio.formats) {
        int payload_type;
        if (!format_number(format, payload_type) || payload_type < 0 || payload_type > 95) continue;
        const int codec_number = default_codec(payload_type);
        if (codec_number < 0) continue;
        log_port(port, log_category::MEDIA, 8,
                 str::sprintf("Added predefined codec %d (mapped to %d)", str::make_arg(codec_number),
                              str::make_arg(payload_type)));
        port.payload_map.add(payload_type, codec_number);
    }

    for (const str& line : audio.lines) {
        if (!line.empty() && line[0] == 'c') {
            port.sdp_destination.address = sdp_address(line.word(2, s_blank));
            continue;
        }
        str name, value;
        if (!split_attribute(line, name, value)) continue;
        if (name.equals_nocase(s_rtpmap)) {
            const int payload_type = value.word(0, s_blank).to_int();
            const int codec_number = register_codec(value.word(1, s_blank));
            // A codec keeps the first payload type it was given.
            if (port.payload_map.get_payload_type(codec_number) != -1) continue;
            log_port(port, log_category::MEDIA, 8,
                     str::sprintf("Added rtpmap codec %d (mapped to %d)", str::make_arg(codec_number),
                                  str::make_arg(payload_type)));
            port.payload_map.add(payload_type, codec_number);
        } else if (name.equals_nocase(s_ptime)) {
            port.remote_ptime = value;
            port.packet_size = value.to_int();
            if (port.packet_size < 1 || port.packet_size % 10 != 0) {
                log_port(port, log_category::MEDIA, 4, str::sprintf("Cannot process ptime %s", str::make_arg(value)));
                port.packet_size = srv_read_registry(setting::packet_size).to_int();
                port.remote_ptime.clear();
            } else {
                log_port(port, log_category::MEDIA, 7,
                         str::sprintf("Set packet length to %d", str::make_arg(port.packet_size)));
            }
        } else if (name.equals_nocase(s_rtcp_xr)) {
            port.rtcp_xr_options = value.trim(s_trim_set);
            port.xr.set_options(port.rtcp_xr_options);
        } else if (name.equals_nocase(s_rtcp)) {
            const str rtcp_value = value.trim(s_trim_set);
            rtcp.port = rtcp_value.word(0, s_blank).to_int();
            const str network = rtcp_value.word(1, s_blank);
            const str family = rtcp_value.word(2, s_blank);
            if (network.equals_nocase("IN") && (family.equals_nocase("IP4") || family.equals_nocase("IP6"))) {
                rtcp.address = sdp_address(rtcp_value.word(3, s_blank));
            }
        }
    }

    for (const str& format : audio.formats) {
        int payload_type;
        if (!format_number(format, payload_type)) continue;
        const int codec_number = port.payload_map.get_codec(payload_type);
        if (codec_number < 0) continue;
        std::vector<int>& listed = port.payload_map.codec_list;
        bool present = false;
        for (int known : listed) present = present || known == codec_number;
        if (!present) listed.push_back(codec_number);
    }
}

// The peer's signalling came from that address, or it is one of the
// trunk's own: the peer has shown it, so media may go there before the
// peer sends any (a carrier before answer, a receive-only device).
bool address_shown_by_signalling(const call_port& port, const str& address) REQUIRES(srv_run_mutex)
{
    if (address.empty()) return false;
    if (address == port.signalling_source.address) return true;
    const trunk* record = port.trunk_name.empty() ? nullptr : find_srvtrunk(port.trunk_name);
    if (record == nullptr) return false;
    const str text = ip_to_text(address, false);
    const str bracketed = ip_to_text(address, true);
    for (const std::set<str>* entries : {&record->inbound_addresses, &record->trusted_addresses}) {
        for (const str& entry : *entries) {
            // "address", "address:port" or "transport:address:port".
            for (int field = 0; field < 3; field++) {
                if (entry.field(field, ':') == text) return true;
            }
            if (entry == bracketed || entry.leftstr(bracketed.length() + 1) == bracketed + ":" ||
                entry.find(str_view(str(":") + bracketed)) >= 0)
                return true;
        }
    }
    return false;
}

}  // namespace

str sdp_address(const str& word)
{
    const str address = word.field(0, '/');
    if (address.empty() || is_host_name(address)) return str();
    return parse_ip_address(address);
}

int media_relay_kind(const m_line& media)
{
    if (is_t38(media)) return relay_t38;
    if (media.media == s_video && (media.protocol == s_rtp_avp || media.protocol == s_rtp_savp)) return relay_video;
    return 0;
}

bool port_takes_t38_offer(const call_port& port, const sdp& offer)
{
    if (!port.invite_sent || !port.destinations.empty() || !port.t.empty()) return false;
    for (const m_line& media : offer.m_lines) {
        if (is_t38(media)) return true;
    }
    return false;
}

str media_connection_address(const m_line& media, const str& session_address)
{
    str address = session_address;
    for (const str& line : media.lines) {
        if (!line.empty() && line[0] == 'c') address = sdp_address(line.word(2, s_blank));
    }
    return address;
}

bool call_port::process_remote_sdp(const sdp& description, bool over_tls)
{
    srv_run_mutex.must_own("call_port::process_remote_sdp", 0);
    if ((offer_state == 1 || offer_state == 2) && description == remote_sdp) {
        log_port(*this, log_category::MEDIA, 8, str("Ignore double SDP"));
        return true;
    }
    if (const str fault = sdp_fault(description); !fault.empty()) {
        // Nothing of it is taken: the call's media stays as it was.
        log_port(*this, log_category::MEDIA, 5, str::sprintf("SDP refused: %s", str::make_arg(fault)));
        return false;
    }
    const int offer_state_before = offer_state;
    // Our offer answered, or a new offer of the peer.
    offer_state = offer_state == 3 ? 2 : 1;

    if (!t.empty()) {
        // A fax session only follows where the peer's T.38 goes.
        read_t38_destination(description);
        return true;
    }

    if (port_takes_t38_offer(*this, description)) {
        // The port answers the offer once the INVITE that carries it is the
        // one it answers (handle_invite); until then its audio stays as it
        // was, so that a refused re-INVITE leaves the call as it is.
        return true;
    }

    const bool search_audio = srv_read_registry(setting::search_audio) == "true";
    bool any_audio = false, all_audio = !description.m_lines.empty();
    for (const m_line& media : description.m_lines) {
        if (media.media == s_audio) any_audio = true;
        else all_audio = false;
    }
    const bool counts_as_audio = search_audio ? any_audio : all_audio;

    if ((!counts_as_audio || transparent_state == 2) && !destinations.empty()) {
        relay_description(*this, description);
        return true;
    }

    const m_line* audio = nullptr;
    bool refused_audio = false;
    for (const m_line& media : description.m_lines) {
        if (usable_audio(media, over_tls)) {
            audio = &media;
            break;
        }
        refused_audio = refused_audio || (media.media == s_audio && is_rtp_profile(media.protocol));
    }
    if (audio == nullptr && refused_audio) {
        // Only secure audio the port cannot key: the offer is refused and
        // the call's media stays as it was.
        log_port(*this, log_category::MEDIA, 5, str("Secure audio without a usable key refused"));
        offer_state = offer_state_before;
        return false;
    }

    remote_sdp = description;
    payload_map.clear();
    sdp_destination.address = sdp_address(description.connection_address);
    ip_port rtcp;

    if (audio != nullptr) {
        if (over_tls) take_crypto(*this, *audio);
        // Without the peer's key the leg sends plain RTP as well.
        if (srtp_rx_key.empty()) srtp_tx_key.clear();
        take_audio(*this, *audio, rtcp);

        if (dtmf_mode == "false") dtmf_info = false;
        else if (dtmf_mode == "true") dtmf_info = true;
        else dtmf_info = payload_map.get_payload_type(codec_id::telephone_event) == -1;

        if (offer_state == 2 && !payload_map.codec_list.empty()) {
            set_send_codec(payload_map.codec_list.front());
            log_port(*this, log_category::MEDIA, 6,
                     str::sprintf("Choose codec %s in answer", str::make_arg(codec_name(send_codec))));
        }
    }

    // An offer to 0.0.0.0 puts the call on hold (RFC 2543 style). Browsers
    // never mean hold by it.
    if (sdp_destination.address == str(char(0), 4) && offer_state == 1 && !webrtc) {
        remote_sdp.set_audio_direction(str("sendonly"));
    }
    if (rtcp.port == 0) rtcp.port = sdp_destination.port + 1;
    if (rtcp.address.empty()) rtcp.address = sdp_destination.address;
    rtcp_destination = rtcp;
    sdp_address_shown = address_shown_by_signalling(*this, sdp_destination.address);
    update_rtp_destination();
    return true;
}
