// A BYE of the peer: the 200, the silence report for the administrators and
// DialogHangup.
#include "sip/legs/leg_bye.h"

#include <string>

#include "media/ports/port_packet_log.h"
#include "server/engine_messages.h"
#include "media/codecs/codec_table.h"
#include "media/ports/call_port.h"
#include "media/ports/call_ports.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "sip/message/sip_message.h"
#include "sip/transaction/send_packet.h"
#include "sip/transaction/user_agent.h"

namespace {

str uri_of(const from_to_spec& party)
{
    sip_uri uri = party.addr_spec();
    return uri.serialize();
}

str codec_text(int codec) REQUIRES(srv_run_mutex)
{
    return codec < 0 ? str() : codec_name(codec);
}

str count_text(int64_t count)
{
    return str(std::to_string(count).c_str());
}

str leg_figures(const char* title, const call_port& port) REQUIRES(srv_run_mutex)
{
    return str::sprintf(
        "%S\r\n\r\nPackets (Tx/Rx): %s %s\r\nCodec (Tx/Rx): %s %s\r\nAddress: %s\r\nSDP-State (Local/Remote): %s "
        "%s\r\nSequence-Number (Tx/Rx): %d %d\r\nUser-Agent: %s\r\nCall-Quality:\r\n%s\r\n",
        str::make_arg(title), str::make_arg(count_text(port.tx_packets)), str::make_arg(count_text(port.rx_packets)),
        str::make_arg(codec_text(port.send_codec)), str::make_arg(codec_text(port.rx_last_codec)),
        str::make_arg(ip_to_text(port.remote_address.address, true)),
        str::make_arg(port.local_sdp.get_audio_direction()), str::make_arg(port.remote_sdp.get_audio_direction()),
        str::make_arg(port.tx_seq), str::make_arg(port.rx_seq), str::make_arg(port.remote_user_agent),
        str::make_arg(port.get_vq_report()));
}

bool wanted(const call_port& port, int category, int level)
{
    return log_enabled(category, level) || (port.domain > 0 && log_enabled_for_domain(category, level, port.domain));
}

void write_line(const call_port& port, int category, int level, const str& text)
{
    log_add_with_domain(category, level, port.domain, text);
}

// The other leg, when this leg had media and sends it into exactly one.
const call_port* silent_partner(const call_port& port, int64_t& silent_ms) REQUIRES(srv_run_mutex)
{
    if (!port.rtp_received || port.destinations.size() != 1) return nullptr;
    const call_port* other = port_in_use(*port.destinations.begin());
    if (other == nullptr || other->last_rtp_time.empty()) return nullptr;
    silent_ms = rtimestamp::now().ms_since(other->last_rtp_time);
    if (silent_ms <= silence_report_min_ms || silent_ms >= silence_report_max_ms) return nullptr;
    return other;
}

}  // namespace

void silence_report(const call_port& port, const call_port& other, int64_t silent_ms, str& body, str& attachment)
{
    body = str::sprintf("One side of the call between %s and %s did not receive media for %d.%d s. It seems the "
                        "user disconnected the call because of that. The SIP messages are attached.\r\n\r\n",
                        str::make_arg(uri_of(port.from)), str::make_arg(uri_of(port.to)),
                        str::make_arg(int(silent_ms / 1000)), str::make_arg(int(silent_ms % 1000 / 100)));
    body += leg_figures("The call leg that disconectecd the call:", port);
    body += leg_figures("The other call leg:", other);
    // The logs are kept as the messages came: an e-mail carries them without
    // keys or credentials.
    attachment = str::sprintf("\n\n%s\n\n==============================\n\n%s\n\n",
                              str::make_arg(shown_sip_log(port.sip_log)),
                              str::make_arg(shown_sip_log(other.sip_log)));
}

void call_port::handle_bye(const sip_message& bye)
{
    sip_message ok(200, str("Ok"), bye);
    set_response_contact(ok, bye);
    const str agent = get_user_agent();
    if (!agent.empty()) ok.add_other_header(str("User-Agent"), agent);
    send_packet(ok);
    // A caller may end its early dialog by BYE (RFC 3261 section 15); the
    // INVITE it leaves pending is still answered, 487 as after a CANCEL, so
    // that its transaction ends rather than wait to time out.
    if (connect_time.empty() && !received_invite.empty()) {
        send_invite_response(487, str("Request Terminated"));
        state_code = 487;
    }

    int64_t silent_ms = 0;
    if (const call_port* other = silent_partner(*this, silent_ms)) {
        if (wanted(*this, log_category::APP, 6)) {
            write_line(*this, log_category::APP, 6,
                       str::sprintf("The call port %d local sdp mode %s, remote sdp mode %s, other port %d local sdp "
                                    "mode %s, remote sdp mode %s",
                                    str::make_arg(index), str::make_arg(local_sdp.get_audio_direction()),
                                    str::make_arg(remote_sdp.get_audio_direction()), str::make_arg(other->index),
                                    str::make_arg(other->local_sdp.get_audio_direction()),
                                    str::make_arg(other->remote_sdp.get_audio_direction())));
        }
        str body;
        str attachment;
        silence_report(*this, *other, silent_ms, body, attachment);
        if (wanted(*this, log_category::SIP, 6)) write_line(*this, log_category::SIP, 6, attachment);
        post_admin_email(domain, registry_name(setting::email_bye_no_media), str("User disconnects call "),
                         body, attachment);
    }
    response_method = "AN";  // who ended the leg, for the report
    send_rtcp_bye(str("Call Disconnected"));
    post_dialog_hangup(index, str("bye"), get_hangup_report());
}
