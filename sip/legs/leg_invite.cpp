// What a call leg learns from every message of its peer (option tags, the
// User-Agent, the SDP) and how it answers the peer's INVITE: the first one
// by the state code the control half gave, a re-INVITE of a connected leg
// with a renewed answer and a hold or resume report.
#include "sip/legs/leg_invite.h"

#include "core/text/random.h"
#include "core/text/text_utils.h"
#include "server/engine_messages.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "media/ports/port_setup.h"
#include "media/ports/rtp_destinations.h"
#include "runtime/log/log.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/mutex.h"
#include "sip/legs/leg_sdp.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/send_packet.h"

namespace {

const str blanks(" \t\r\n");
// SRTP master key and salt (RFC 3711: 16 + 14 bytes).
constexpr int srtp_key_bytes = 30;

// The item up to its first ";", trimmed.
str item_head(const str& item)
{
    const int semicolon = item.find(";");
    return (semicolon >= 0 ? item.leftstr(semicolon) : item).trim(blanks);
}

int audit_seconds(setting which) REQUIRES(srv_run_mutex)
{
    const int seconds = srv_read_registry(which).to_int();
    return seconds < min_audit_seconds ? min_audit_seconds : seconds;
}

str random_ssrc()
{
    return random_bytes(4);
}

void next_origin_version(sdp& description)
{
    description.session_version = increment_number(description.session_version);
}

// A re-INVITE that the leg answers itself, while the leg is answered.
void answer_reinvite(call_port& port) REQUIRES(srv_run_mutex)
{
    port.update_codec_list();
    if (port.remote_hold && !port.srtp_tx_key.empty()) {
        // Coming back from hold, the peer gets a new key.
        port.srtp_tx_key = random_bytes(srtp_key_bytes);
        port.update_crypto_attribute();
        next_origin_version(port.local_sdp);
        port.setup_srtp_tx();
    }
    const sdp before = port.local_sdp;
    port.update_local_sdp();
    if (port.local_sdp != before) next_origin_version(port.local_sdp);
    port.send_codec_update();

    const str direction = port.remote_sdp.get_audio_direction();
    post_dialog_hold(port.index, direction);
    if (is_hold_direction(direction)) {
        port.remote_hold = true;
        port.hold_batches = 0;
        set_rtp_timeout(port, audit_seconds(setting::timeout_hold));
    } else {
        if (port.remote_hold && !port.srtp_tx_key.empty()) {
            // A new stream under the new key (RFC 3711 forbids reusing a
            // key stream position under another key).
            port.ssrc = random_ssrc();
            port.tx_seq = 16384 + (random_int() & 32767);
            port.setup_srtp_tx();
        }
        port.remote_hold = false;
        port.voice_marker_sent = false;
        for (int slot : port.destinations) {
            call_port* other = port_in_use(slot);
            if (other != nullptr) other->clear_jitter(port.index, 0);
        }
        set_rtp_timeout(port, audit_seconds(setting::timeout_connected));
    }
    determine_pt_mode(port);
}

}  // namespace

bool is_hold_direction(const str& direction)
{
    return direction == "recvonly" || direction == "sendonly" || direction == "inactive";
}

void call_port::learn_peer_options(const sip_message& message)
{
    for (const str& item : message.get_other_headers(str("Supported"), str("k"), true, ',')) {
        const str tag = item.trim(blanks);
        if (tag.equals_nocase("callerid")) peer_supports[0] = true;
        else if (tag.equals_nocase("100rel")) peer_supports[2] = true;
        else if (tag.equals_nocase("from-change")) peer_from_change = true;
    }
    for (const str& item : message.get_other_headers(str("Allow-Events"), str("u"), true, ',')) {
        if (item_head(item).equals_nocase("telephone-event")) peer_supports[1] = true;
    }
    for (const str& item : message.get_other_headers(str("Allow"), str(), true, ',')) {
        peer_allow_known = true;
        if (item_head(item).equals_nocase("INFO")) peer_allows_info = true;
        if (item_head(item).equals_nocase("UPDATE") &&
            srv_read_registry(setting::support_update) != "false") {
            peer_supports[3] = true;
        }
    }
    const str agent = message.get_other_header(str("User-Agent"), str());
    if (!agent.empty()) remote_user_agent = agent;
}

bool call_port::take_message_sdp(const sip_message& message)
{
    if (!message.sdps.empty()) {
        signalling_source = message.source;
        bool taken = process_remote_sdp(message.sdps.front(), message.transport.is_tls());
        // A caller's first offer without a codec we have is refused before
        // the call logic rings anyone. The list is worked out on a copy: the
        // control half may still change the preference before the answer.
        if (taken && incoming && !dialog_state_set && message.is_request && message.method == "INVITE") {
            const std::vector<int> kept = codecs;
            update_codec_list();
            taken = !codecs.empty();
            codecs = kept;
        }
        // The answer comes from the other leg's peer, which may take a while.
        if (message.is_request && transparent_state != 0) send_packet(sip_message(100, str("Trying"), message));
        return taken;
    }
    if (message.is_request && message.method == "INVITE") {
        // An INVITE without an offer asks for ours.
        remote_sdp.clear();
        return true;
    }
    if (!message.is_request && message.status >= 300 && transparent_state == 2) {
        log_port(*this, log_category::SIP, 5, str("Re-INVITE was rejected"));
        transparent_state = 0;
        for (int slot : destinations) {
            call_port* other = port_in_use(slot);
            if (other == nullptr) continue;
            other->transparent_state = 0;
            if (!other->received_invite.empty()) other->send_invite_response(message.status, message.reason);
        }
    }
    return true;
}

void call_port::handle_invite()
{
    if (is_answered_code(state_code)) {
        if (!invite_sent) {
            connect_media();
        } else if (!received_invite.sdps.empty() && port_takes_t38_offer(*this, received_invite.sdps.front())) {
            // The peer switches the call to fax: the port answers with its
            // T.38 stream and the call logic hears of it as the digit G.
            if (accept_t38_offer(received_invite.sdps.front())) post_dialog_dtmf(index, 'G');
        } else if (transparent_state != 0) {
            // The other leg's peer answers this re-INVITE through the relay.
            set_rtp_timeout(*this, audit_seconds(setting::timeout_hold));
        } else {
            answer_reinvite(*this);
        }
    } else if (is_final_error_code(state_code)) {
        send_invite_response(state_code, state_reason);
    }
    invite_sent = true;
}
