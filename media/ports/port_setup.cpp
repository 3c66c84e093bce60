// Readying a media port for a new leg and emptying it when the leg is
// erased. A record serves call after call, so set-up resets every per-call
// member and draws fresh random values (SSRC, sequence, timestamp, SRTP
// key, SDP session id) for each call.
#include "media/ports/port_packet_log.h"
#include "media/ports/port_setup.h"

#include "core/text/random.h"
#include "media/ports/media_audit.h"
#include "server/engine_messages.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "media/ports/conference_mixer.h"
#include "media/ports/rtp_destinations.h"
#include "media/ports/rtp_thread.h"
#include "runtime/log/log.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"


namespace {

const str local_address_placeholder("{x-pre-adrs}");
const str local_port_placeholder("{x-pre-lport}");
const str profile_avp("RTP/AVP");
const str profile_savp("RTP/SAVP");
const str default_crypto_suite("AES_CM_128_HMAC_SHA1_32");
// The SRTP master key and salt of one direction (RFC 3711: 16 + 14 bytes).
constexpr int srtp_key_bytes = 30;
// Seconds added to the ring limit for the first INVITE transaction, so that
// the ring timer, not the transaction, ends an unanswered call.
constexpr int invite_timeout_margin = 32;

int engine_int(setting which) REQUIRES(srv_run_mutex)
{
    return srv_read_registry(which).to_int();
}

int audit_seconds(setting which) REQUIRES(srv_run_mutex)
{
    const int seconds = engine_int(which);
    return seconds < min_audit_seconds ? min_audit_seconds : seconds;
}

void log_general(const str& text)
{
    if (log_enabled(log_category::GENERAL, 1)) log_add_message(log_category::GENERAL, 1, 0, text, empty_str);
}

// The SIP thread's timer queue runs it with srv_run_mutex held.
void media_audit_due(int32_t slot) REQUIRES(srv_run_mutex)
{
    media_audit(slot);
}

// The SIP thread's timer queue runs it with srv_run_mutex held.
void duration_limit_due(int32_t slot) REQUIRES(srv_run_mutex)
{
    max_duration_expired(slot);
}

// The bytes of a random 32-bit value, each from its own draw.
str random_ssrc()
{
    str ssrc;
    for (int i = 0; i < 4; i++) ssrc += static_cast<char>(random_int() & 0xFF);
    return ssrc;
}

void fresh_local_offer(call_port& port)
{
    port.local_sdp.clear();
    port.remote_sdp.clear();
    const str session(random_int(), 0);
    port.local_sdp.session_id = session;
    port.local_sdp.session_version = session;
    port.local_sdp.origin_address = local_address_placeholder;
    port.local_sdp.connection_address = local_address_placeholder;
    m_line audio;
    audio.media = "audio";
    audio.port = local_port_placeholder;
    audio.protocol = port.profile;
    audio.direction = s_a_sendrecv;
    port.local_sdp.m_lines.push_back(audio);
}

// Ports whose frames wait in a queue of this port lose their link to it.
void unlink_queue_sources(call_port& port, int slot) REQUIRES(srv_run_mutex)
{
    for (outgoing_buffer& queue : port.obuf) {
        const int source = queue.source_port;
        if (valid_port_slot(source)) {
            call_port& other = call_ports()[source];
            if (queue.source_kind == obuf_kind::relay) other.destinations.erase(slot);
            else if (queue.source_kind == obuf_kind::listen) other.listeners.erase(slot);
        }
        queue.reset();
    }
}

}  // namespace

void call_port::init(const str& new_call_id)
{
    srv_run_mutex.must_own("call_port::init", 0);
    call_id = new_call_id;
    static uint32_t last_call_serial = 0;
    call_serial = ++last_call_serial;

    // Leftovers of an earlier use are this port's own to drop; the other
    // ports are left alone.
    if (!destinations.empty()) {
        log_general(str::sprintf("Dangling connection for call %s, cleaning up", str::make_arg(call_id)));
        destinations.clear();
    }
    destination_serials.clear();
    info_digits_unrouted.clear();
    if (!listeners.empty()) {
        log_general(str::sprintf("Still other ports listening into call call %s, cleaning up", str::make_arg(call_id)));
        listeners.clear();
    }
    for (outgoing_buffer& queue : obuf) {
        if (valid_port_slot(queue.source_port)) {
            log_general(str::sprintf("Still other ports sending into call call %s, cleaning up",
                                     str::make_arg(call_id)));
        }
        queue.reset();
    }

    zrtp_secure = false;
    send_ipv4 = true;
    send_ipv6 = true;
    multicast_ports = false;
    rtp_port = 0;
    trying_sent = false;
    invite_timeout = engine_int(setting::max_ring_duration) + invite_timeout_margin;
    for (bool& flag : peer_supports) flag = false;
    peer_from_change = false;
    peer_allow_known = false;
    peer_allows_info = false;
    peer_holds_dialog = false;
    cid_waiting = false;
    cid_refused = false;
    cid_update_refused = false;
    incoming = false;
    trunk_proven = false;
    caller_authenticated = false;
    auth_nc = 1;
    route_via_proxy = false;
    analog_trunk = trunk_dtmf = false;
    webrtc = false;
    dtls_started = false;
    ice_validated_source = ip_port();
    ice_remote_ufrag.clear();
    ice_remote_pwd.clear();
    ice_local_ufrag.clear();
    ice_local_pwd.clear();
    last_final_code = 0;
    last_final_cseq = 0;
    remote_address.clear();
    transport.clear();
    peer_source.clear();
    peer_connection.clear();
    peer_registration.clear();
    sip_log.clear();
    policy_set = false;
    policy_requested = false;
    policy_refused = false;
    challenge_cancel = challenge_bye = challenge_other = accept_redirect = false;
    max_forwards = 70;
    dialog_state_set = false;
    state_asked = false;
    initial_handled = false;
    media_expected = true;
    play_loop = play_alert = play_cache = play_failed = false;
    savp = false;
    moh_vol_val = moh_vol_delta = moh_vol_dst = 0;
    mute_recording = false;
    rec_read = rec_write = 0;
    rec_primed = false;
    state_code = 0;
    invite_sent = ring_180 = invite_pending = cancel_sent = provisional_received = cancel_waiting = false;
    own_reinvite_open = glare_retried = false;
    offer_state_before_reinvite = 0;
    glare_timer.clear();
    disconnected = false;
    completed_elsewhere = false;
    // Below 2^31, so that counting up per reliable response cannot wrap
    // within a call (RFC 3262 7.1).
    rseq = uint32_t(random_int()) & 0x7FFFFFFF;
    rseq_acknowledged = rseq;

    tos = srv_read_registry(setting::tos_rtp);
    port_begin = engine_int(setting::port_begin);
    port_end = engine_int(setting::port_end);

    tone_detect_on = false;
    rx_packets = tx_packets = rx_bytes = tx_bytes = 0;
    rx_seq = 32768;
    rx_last_codec = -1;
    rx_lost = 0;
    silence_skips = 0;
    rtp_received = voice_marker_sent = event_marker_sent = false;
    srtp_bad_mac_count = srtp_replay_count = 0;
    pt_mode = 0;
    codec_lock = false;
    dtmf_mode.clear();
    inband_to_rfc4733 = false;
    rx_dtmf_duration = 0;
    rx_dtmf_digit = -1;
    rx_dtmf_start_ts = 0;
    remote_hold = false;
    hold_batches = 0;
    analyse_dtmf = true;
    telephone_event_pt = -1;
    reorder_count = delivered_count = last_event_ts = 0;
    last_event_set = false;
    codec_hint = -1;

    symmetric_rtp = srv_read_registry(setting::symmetrical_rtp).equals_nocase("true");
    preferred_codecs = codec_preference;

    conference_id = 0;
    conf_moderator = muted = rtcp_active = false;
    cname.clear();
    last_sr_ntp.clear();
    last_sr_time.clear();
    remote_voip_metrics.clear();
    hangup_report.clear();
    remote_jitter = 0;
    rx_jitter_eighths = 0;
    xr.reset();
    capture.reset();
    offer_state = 0;
    transparent_state = 0;
    dtmf_info = false;
    secure = false;
    rtcp_xr_options.clear();
    inband_dtmf = fax_detection = false;
    send_codec = -1;
    last_payload_size = 0;
    crypto_tag = 1;

    packet_size = engine_int(setting::packet_size);

    // A peer must not be able to guess where our sequence and clock start
    // (RFC 3550 5.1), nor our SSRC.
    tx_seq = (random_int() & 32767) + 16384;
    srtcp_index = 0;
    tx_timestamp = static_cast<int32_t>(static_cast<uint32_t>(random_int()) * uint32_t(samples_per_frame));
    relay_offsets_set = false;
    tx_time.clear();
    relay_seq_offset = relay_ts_offset = 0;

    const struct {
        bool* block;
        setting which;
    } xr_blocks[] = {
        {&xr_loss_rle, setting::rtcp_loss_rle},           {&xr_dup_rle, setting::rtcp_dup_rle},
        {&xr_rcpt_times, setting::rtcp_rcpt_times},       {&xr_rcvr_rtt, setting::rtcp_rcvr_rtt},
        {&xr_stat_summary, setting::rtcp_stat_summary},   {&xr_voip_metrics, setting::rtcp_voip_metrics},
    };
    for (const auto& xr : xr_blocks) *xr.block = srv_read_registry(xr.which) == "true";
    offer_rtcp_xr = true;

    send_active = false;
    batch_ms = 0;
    event_timestamp = 0;
    event_code = -1;
    event_duration = 0;
    rtp_timeout = 0;

    clear_sip_timing();

    // The engine's copy would do as well; this is the value the control
    // half offers with, read without its lock (which must not be taken
    // under the engine's).
    profile = registry_value(setting::sdp_savp) == "true" ? profile_savp : profile_avp;
    fresh_local_offer(*this);

    srtp_tx_key = random_bytes(srtp_key_bytes);
    crypto_local_suite = default_crypto_suite;
    ssrc = random_ssrc();

    for (outgoing_buffer& queue : obuf) queue.reset();
    start_time = rtimestamp::now();
    // Both directions start wholly fresh, buffers included (a reset alone
    // keeps the GSM buffers): nothing the previous caller said may come out
    // in this call.
    rx_codec = codec();
    tx_codec = codec();
    dtmf_rx.reset();
    dtmf_tx_tone.reset();
    dtmf_rx_tone.reset();
    dtmf_rx_tone_samples = 0;
    tones.reset();
    tones.set_parameters(srv_read_registry(setting::tone_thres).to_int(),
                         srv_read_registry(setting::tone_repeat).to_int());

    set_rtp_timeout(*this, audit_seconds(setting::timeout_connected));
    domain = 0;
}

void call_port::clear()
{
    if (!valid_port_slot(index)) return;
    set_conference(0);

    if (domain > 0 && !sip_log.empty() && log_enabled_for_domain(log_category::SIP, 7, domain)) {
        log_add_message(log_category::SIP, 7, domain,
                        str::sprintf("Messages in the call port %d", str::make_arg(index)), shown_sip_log(sip_log));
    }
    log_port(*this, log_category::MEDIA, 8,
             str::sprintf("Clearing port with SIP Call-ID %s", str::make_arg(call_id)));

    const int slot = index;
    index = -1;

    for (udp* socket : {&rtp_socket4, &rtcp_socket4, &rtp_socket6, &rtcp_socket6, &t38_socket4, &t38_socket6})
        close_media_socket(*socket);
    for (auto& [key, stream] : transparent_ports) close_media_socket(stream.socket);
    rtp_port = 0;
    media_sockets_changed(slot);

    post_dtls_input(str(), call_id, str("dtlsclean"));

    call_id.clear();
    from.clear();
    to.clear();
    pai.clear();
    pai_shown.clear();
    ppi.clear();
    rpi.clear();
    privacy.clear();
    pcv.clear();
    user_headers.clear();
    trunk_name.clear();
    trunk_proven = false;
    caller_authenticated = false;
    auth_qop.clear();
    auth_nc = 1;
    auth_realm.clear();
    auth_nonce.clear();
    auth_user.clear();
    auth_password.clear();
    auth_opaque.clear();
    auth_header.clear();
    route_sets.clear();
    outbound_proxy.clear();
    connection_key.clear();
    contact_user.clear();
    invite_request.clear();
    other_request.clear();
    received_invite.clear();
    received_request.clear();
    realm.clear();
    username.clear();
    password.clear();
    trusted.clear();
    held_requests.clear();
    queued_requests.clear();
    sip_log.clear();
    dtmf_mode.clear();
    connect_time.clear();
    start_time.clear();

    play_list_text.clear();
    play_list.clear();
    player.close();
    moh.close();
    moh_name.clear();
    // Each recording is finished and reported as its entry goes.
    records.clear();

    for (str& piece : rec_ring) piece.clear();

    unlink_queue_sources(*this, slot);

    alert_info.clear();
    remote_user_agent.clear();
    diversion.clear();
    related.clear();
    picture.clear();
    state_reason.clear();
    reason_header.clear();
    disconnect_reason.clear();
    dtmf_tx_tone.reset();
    dtmf_rx_tone.reset();
    dtmf_rx_tone_samples = 0;
    dtmf_rx.reset();
    rx_codec.reset();
    // Nothing of this caller's audio waits for the next one.
    for (reorder_entry& entry : reorder) entry.payload.clear();
    reorder_count = delivered_count = 0;

    for (int destination : destinations) {
        if (valid_port_slot(destination)) call_ports()[destination].detach_obuf(slot, obuf_kind::relay);
    }
    destinations.clear();
    destination_serials.clear();
    for (int listener : listeners) {
        if (valid_port_slot(listener)) call_ports()[listener].detach_obuf(slot, obuf_kind::listen);
    }
    listeners.clear();

    remote_ssrc.clear();
    learned_source.clear();
    rtp_destination.clear();
    local_rtp_identity.clear();
    rtcp_source.clear();
    rtcp_destination.clear();
    local_rtcp_identity.clear();
    report_timer.clear();
    foreign_packets = 0;
    signalling_source.clear();
    sdp_address_shown = false;
    media_start.clear();
    unproven_sent = 0;
    unproven_rtcp_sent = 0;
    rtcp_counted.clear();
    unproven_answers = 0;
    last_rtp_time.clear();
    last_t38_time.clear();
    conference_id = 0;
    conf_moderator = muted = rtcp_active = false;
    remote_jitter = 0;
    capture.reset();
    cname.clear();
    last_sr_ntp.clear();
    last_sr_time.clear();
    remote_voip_metrics.clear();
    hangup_report.clear();
    trunk_proxy.clear();
    contact_uri.clear();

    local_sdp.clear();
    remote_sdp.clear();
    codecs.clear();
    payload_map.clear();
    sdp_destination.clear();
    previous_sdp.clear();
    // A stream's socket closes with its last copy.
    transparent_ports.clear();
    t38_socket4.close();
    t38_socket6.close();
    t38_destination.clear();
    t38_source.clear();
    t.reset();

    crypto_local_suite.clear();
    srtp_rx_key.clear();
    srtp_tx_key.clear();
    remote_crypto_suite.clear();
    remote_crypto_tag = 0;
    remote_profile.clear();
    srtp_tag_length = srtp_rx_mki = srtp_rx_mki_length = 0;
    installed_rx_key.clear();
    installed_tx_key.clear();
    installed_tx_ssrc.clear();
    srtp.clear();
    passthrough_sdp.clear();
    transparent_state = 0;
    profile.clear();
    remote_ptime.clear();
    ssrc.clear();
    send_active = false;
    batch_ms = 0;
    event_id.clear();
    tx_codec.reset();

    rtp_timer.clear();
    info_event_source = -1;
    info_event_ms_left = 0;
    info_event_pause_ms_left = 0;
    info_events_waiting.clear();
    duration_timer.clear();
    duration_text.clear();
    ring_timer.clear();
    glare_timer.clear();
    preferred_codecs.clear();
}

void call_port::set_conference(int conference)
{
    if (conference == conference_id) return;
    std::map<int, confmix>& mixers = confmixs();
    if (conference_id != 0) {
        auto old = mixers.find(conference_id);
        if (old != mixers.end()) {
            old->second.leave(index);
            if (old->second.empty()) mixers.erase(old);
        }
    }
    conference_id = conference;
    if (conference != 0) {
        auto mixer = mixers.find(conference);
        if (mixer == mixers.end()) mixer = mixers.emplace(conference, confmix(conference)).first;
        mixer->second.join(index);
    }
    set_rtp_timeout(*this, audit_seconds(setting::timeout_conference));
}

void call_port::set_duration_limit(int seconds, const str& text)
{
    duration_text = text;
    duration_timer.callback(sip_thread_queue, rtimestamp::s2ticks(seconds), callback_argument(duration_limit_due, index));
}

void call_port::set_savp(bool on)
{
    savp = on;
    if (on) profile = profile_savp;
}

void call_port::clear_sip_timing()
{
    request_time.clear();
    response_time.clear();
    request_delay = response_delay = fail_count = -1;
    request_method.clear();
    response_method.clear();
}

void set_rtp_timeout(call_port& port, int seconds)
{
    srv_run_mutex.must_own("set_rtp_timeout", 0);
    // After a hang-up tone the audit it armed must run as armed.
    if (port.tones.disconnected()) return;
    port.rtp_timeout = seconds;
    port.rtp_timer.callback(sip_thread_queue, rtimestamp::s2ticks(seconds), callback_argument(media_audit_due, port.index));
}

void set_max_call_duration(call_port& port, int seconds)
{
    if (seconds <= 0) return;
    static const str text("Maximum call duration");
    port.set_duration_limit(seconds, text);
}
