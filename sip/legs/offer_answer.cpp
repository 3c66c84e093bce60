// Offer/answer of a call leg once the peer's description is taken: the
// offer/answer state (offer_state), the codec the leg sends, the check for a
// common codec before an incoming leg is answered, and the message that
// carries the leg's description: the answer to the peer's INVITE, an UPDATE
// or a re-INVITE. srv_run_mutex held by every caller.
#include "core/text/string_constants.h"
#include "core/text/text_utils.h"
#include "media/codecs/codec_table.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "runtime/log/log.h"
#include "runtime/sync/mutex.h"
#include "sip/legs/leg_glare.h"
#include "sip/legs/leg_sdp.h"
#include "sip/transaction/send_packet.h"
#include "sip/transaction/user_agent.h"

namespace {

const str s_audio("audio");
const str s_local_address("{x-pre-adrs}");
const str s_local_rtp_port("{x-pre-lport}");
const str s_media_connection("c=IN {x-pre-ipv} {x-pre-adrs}");
const str s_dash("-");

// What the leg's UPDATE and re-INVITE announce about it.
const str s_supported_value("100rel, replaces, norefersub");
const str s_allow_value("INVITE, ACK, CANCEL, BYE, REFER, PRACK, INFO, UPDATE");

// The peer accepts UPDATE (Allow) and the installation allows it.
bool allow_update(const call_port& port) { return port.peer_supports[3]; }

// The leg's description, or the relayed one, in a new request of the dialog.
void send_description(call_port& port, const str& method) REQUIRES(srv_run_mutex)
{
    sip_message request(method, port.from, port.to, port.call_id, method);
    if (port.transparent_state != 0) {
        request.sdps.push_back(port.make_passthrough_sdp());
    } else {
        port.set_sdp_type();
        request.sdps.push_back(port.local_sdp);
    }
    request.content_type = s_application_sdp;
    request.add_other_header(str("Supported"), s_supported_value);
    request.add_other_header(str("Allow-Events"), str("refer"));
    request.add_other_header(str("Allow"), s_allow_value);
    request.add_other_header(str("Accept"), s_application_sdp);
    const str user_agent = get_user_agent();
    if (!user_agent.empty()) request.add_other_header(str("User-Agent"), user_agent);
    request.require_secure = port.secure;
    port.send_request(request);
}

}  // namespace

void localize_sdp(sdp& description)
{
    description.connection_address = s_local_address;
    description.origin_address = s_local_address;
    for (m_line& media : description.m_lines) {
        if (media.media == s_audio) media.port = s_local_rtp_port;
        for (str& line : media.lines) {
            if (!line.empty() && line[0] == 'c') line = s_media_connection;
        }
    }
}

void call_port::set_sdp_type()
{
    if (offer_state == 4 || offer_state == 5) local_sdp.type = s_answer;
    else if (offer_state == 3) local_sdp.type = s_offer;
    else local_sdp.type.clear();
}

void call_port::choose_codec()
{
    // The description is copied: rebuilding the payload map may not change
    // what is being walked.
    const std::vector<m_line> sections = local_sdp.m_lines;
    for (const m_line& media : sections) {
        if (media.media != s_audio) continue;
        if (!media.formats.empty()) {
            set_send_codec(payload_map.get_codec(media.formats.front().to_int()));
            log_port(*this, log_category::MEDIA, 6,
                     str::sprintf("Choose codec %s", str::make_arg(codec_name(send_codec))));
        }
        // From here on the map holds the payload types of our own
        // description, which is what the peer will send us.
        payload_map.clear();
        for (const str& format : media.formats) {
            if (!format.is_number()) continue;
            const int payload_type = format.to_int();
            if (payload_type < 0 || payload_type > 95) continue;
            const int codec_number = default_codec(payload_type);
            if (codec_number >= 0) payload_map.add(payload_type, codec_number);
        }
        for (const str& line : media.lines) {
            if (line.length() < 2 || line[0] != 'a' || line[1] != '=') continue;
            const int colon = line.find(str_view(str(":")));
            if (colon < 0 || !line.midstr(2, colon - 2).equals_nocase(s_rtpmap)) continue;
            const str value = line.midstr(colon + 1);
            const int codec_number = register_codec(value.word(1, str(" ")));
            if (payload_map.get_payload_type(codec_number) == -1) {
                payload_map.add(value.word(0, str(" ")).to_int(), codec_number);
            }
        }
    }
}

void call_port::send_codec_update()
{
    srv_run_mutex.must_own("call_port::send_codec_update", 0);
    if (state_code <= 100) return;
    if (state_code >= 300) {
        // A leg on its way out keeps the description it has.
        const str line = str::sprintf("Update: Don't update codecs because call is in state %d",
                                      str::make_arg(state_code));
        log_add_with_domain(log_category::SIP, 8, domain, line);
        return;
    }
    if (state_code >= 180 && state_code <= 199 && ring_180) {
        send_invite_response(180, str("Ringing"));
        return;
    }
    if (transparent_state == 0 && codecs.empty()) return;

    const int offer_state_before = offer_state;
    switch (offer_state) {
    case 1:
        offer_state = state_code < 200 ? 4 : 5;
        break;
    case 4:
        if (state_code < 200) break;
        offer_state = 5;
        // The answer given early stands; the final response repeats it.
        if (!received_invite.empty()) {
            set_sdp_type();
            send_invite_response(state_code, state_reason, local_sdp);
            return;
        }
        break;
    case 5:
        break;
    default:
        offer_state = 3;
        break;
    }
    if (transparent_state == 0 && (offer_state == 4 || offer_state == 5)) choose_codec();

    if (!received_invite.empty()) {
        if (transparent_state == 0) {
            set_sdp_type();
            send_invite_response(state_code, state_reason, local_sdp);
        } else {
            send_invite_response(state_code, state_reason, make_passthrough_sdp());
        }
        return;
    }
    if (allow_update(*this)) {
        send_description(*this, str("UPDATE"));
        return;
    }
    // In an early dialog only UPDATE can carry a new description.
    if (state_code < 200) return;
    invite_sent = true;
    // A relayed offer's refusal goes back to the peer that made it, who
    // tries again himself.
    if (transparent_state == 0) note_own_reinvite(*this, offer_state_before);
    send_description(*this, str("INVITE"));
}

void call_port::refresh_codecs()
{
    if (codecs.empty()) update_codec_list();
    if (codecs.empty()) return;
    if (local_sdp.no_media()) update_local_sdp();
    send_codec_update();
}

void call_port::connect_media()
{
    refresh_codecs();
    if (!codecs.empty()) {
        connect_time = rtimestamp::now();
        return;
    }
    state_code = 415;
    state_reason = "Unsupported Media Type";
    log_port(*this, log_category::MEDIA, 5, str("Available codec list is empty when trying to connect"));
    hangup(str("bye"));
}

void call_port::answer_update(const sip_message& update)
{
    const bool has_sdp = !update.sdps.empty();
    if (has_sdp) {
        update_codec_list();
        local_sdp.session_version = increment_number(local_sdp.session_version);
        update_local_sdp();
        set_sdp_type();
        offer_state = 5;
        choose_codec();
    }
    sip_message response(200, str("Ok"), update);
    set_response_contact(response, update);
    if (has_sdp) {
        set_sdp_type();
        response.content_type = s_application_sdp;
        response.sdps.push_back(local_sdp);
    }
    send_packet(response);
    received_request.clear();
}

sdp call_port::make_passthrough_sdp()
{
    if (destinations.empty()) return sdp();
    local_sdp.session_version = increment_number(local_sdp.session_version);
    call_port& other = call_ports()[*destinations.begin()];
    other.passthrough_sdp.session_id = local_sdp.session_id;
    other.passthrough_sdp.session_version = local_sdp.session_version;
    other.passthrough_sdp.user = s_dash;
    other.passthrough_sdp.session_name = s_dash;
    localize_sdp(other.passthrough_sdp);
    return other.passthrough_sdp;
}
