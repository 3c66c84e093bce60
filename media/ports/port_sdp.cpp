// The port's own description: the audio sections of local_sdp rewritten
// from the port's media state just before the SIP side sends an offer or an
// answer, and the small setters the commands use for the send codec, the SDP
// destination, the CNAME and the codec hint. srv_run_mutex held.
#include "core/text/encoding.h"
#include "media/codecs/codec_table.h"
#include "media/ports/call_port.h"
#include "runtime/settings/engine_settings.h"

namespace {

const str s_audio("audio");
const str s_a_crypto_colon("a=crypto:");
// 18 Base64 groups per line keep a 30-byte key on one line of 40 characters.
constexpr int key_groups_per_line = 18;

str crypto_line(const call_port& port)
{
    return str::sprintf("a=crypto:%d %s inline:%s", str::make_arg(port.crypto_tag),
                        str::make_arg(port.crypto_local_suite),
                        str::make_arg(base64_encode(port.srtp_tx_key, key_groups_per_line)));
}

str rtcp_xr_line(const call_port& port)
{
    const struct {
        bool on;
        const char* token;
    } blocks[] = {{port.xr_loss_rle, "pkt-loss-rle"},
                  {port.xr_dup_rle, "pkt-dup-rle"},
                  {port.xr_rcpt_times, "pkt-rcpt-times"},
                  {port.xr_rcvr_rtt, "rcvr-rtt=all"},
                  {port.xr_stat_summary, "stat-summary=loss,dup,jitt"},
                  {port.xr_voip_metrics, "voip-metrics"}};
    str line;
    for (const auto& block : blocks) {
        if (!block.on) continue;
        line += line.empty() ? "a=rtcp-xr:" : " ";
        line += block.token;
    }
    return line;
}

// Our direction mirrors the peer's: what it only sends we only receive.
str answering_direction(const sdp& remote)
{
    str direction("sendrecv");
    for (const m_line& media : remote.m_lines) {
        if (media.media != s_audio) continue;
        if (media.direction == s_a_sendonly) direction = "recvonly";
        else if (media.direction == s_a_recvonly) direction = "sendonly";
        else if (media.direction == s_a_inactive) direction = "inactive";
    }
    return direction;
}

}  // namespace

void call_port::update_local_sdp()
{
    const str direction = answering_direction(remote_sdp);
    for (m_line& media : local_sdp.m_lines) {
        if (media.media != s_audio) continue;
        media.formats.clear();
        media.lines.clear();
        if (!srtp_tx_key.empty()) {
            media.lines.push_back(crypto_line(*this));
            media.protocol = profile;
        }
        for (int codec_number : codecs) {
            int payload_type = payload_map.get_payload_type(codec_number);
            if (payload_type == -1) payload_type = default_payload_type(codec_number);
            if (payload_type < 0) continue;
            media.lines.push_back(str::sprintf("a=rtpmap:%d %s", str::make_arg(payload_type),
                                               str::make_arg(codec_name(codec_number))));
            media.formats.push_back(str(payload_type, 0));
            if (codec_number == codec_id::telephone_event) {
                media.lines.push_back(str::sprintf("a=fmtp:%d 0-16", str::make_arg(payload_type)));
            } else if (codec_number == codec_id::g729) {
                media.lines.push_back(str::sprintf("a=fmtp:%d annexb=no", str::make_arg(payload_type)));
            }
        }
        if (!remote_ptime.empty()) {
            media.lines.push_back(str::sprintf("a=ptime:%s", str::make_arg(remote_ptime)));
        } else {
            const str size = srv_read_registry(setting::packet_size);
            if (srv_read_registry(setting::always_send_ptime) == "true" && !size.empty()) {
                media.lines.push_back(str::sprintf("a=ptime:%s", str::make_arg(size)));
            }
        }
        if (offer_rtcp_xr) {
            const str xr = rtcp_xr_line(*this);
            if (!xr.empty()) media.lines.push_back(xr);
        }
        // Always the last line: the writer writes lines, not the direction
        // field.
        media.lines.push_back(str::sprintf("a=%s", str::make_arg(direction)));
    }
}

void call_port::update_crypto_attribute()
{
    for (m_line& media : local_sdp.m_lines) {
        if (media.media != s_audio) continue;
        for (str& line : media.lines) {
            if (line.leftstr(s_a_crypto_colon.length()) != s_a_crypto_colon) continue;
            line = crypto_line(*this);
            break;
        }
    }
}

void call_port::set_codec(int codec_number)
{
    send_codec = codec_number;
    payload_map.add(default_payload_type(codec_number), codec_number);
}

void call_port::set_sdp_dest(const ip_port& address)
{
    sdp_destination = address;
    // Given by a command of the control half, not by a peer.
    sdp_address_shown = true;
    update_rtp_destination();
}

void call_port::set_sdes(const str& text)
{
    cname = text;
    cname += char(0);
}

void call_port::set_codec_hint(int slot)
{
    if (valid_port_slot(slot)) codec_hint = slot;
}
