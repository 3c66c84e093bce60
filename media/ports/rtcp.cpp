// RTCP of a media port. Received RTCP of the proven peer counts as media
// activity, and any taken feeds the round-trip, jitter and VoIP metrics
// figures; it never moves where RTP goes. Reports to an address that has
// not shown itself stop after the short burst. RTCP is taken only from the peer the signalling named (the SDP's
// RTCP address) or from the address the RTP stream is locked to: the first
// sender is not trusted to claim the stream, since anyone who can guess the
// port could otherwise fix the peer for the rest of the call.
#include "media/ports/rtcp.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "media/ports/call_port.h"
#include "media/ports/rtcp_internal.h"
#include "media/ports/rtp_sending.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/sync/mutex.h"
#include "sip/transaction/user_agent.h"

using namespace rtcp_bytes;

namespace {

enum rtcp_type : int { sender_report = 200, source_description = 202, goodbye = 203, extended_report = 207 };
enum xr_block : int { receiver_reference_time = 4, dlrr = 5, voip_metrics = 7 };

constexpr int report_block_bytes = 24;
constexpr int first_report_block = 28;

bool same_address(const ip_port& a, const ip_port& b)
{
    return !a.address.empty() && a.address == b.address;
}

// NOW in the units of LSR and DLSR: the middle 32 bits of the NTP time.
uint32_t ntp_now_middle(const atimestamp& now)
{
    return ntp_middle(now.get_time(), now.get_ms());
}

// Version 2 and a report type (RTCP's first packet is a report or, in the
// reduced size of RFC 5506, a feedback or SDES packet).
bool is_rtcp(const str& packet)
{
    if (packet.length() < 8 || (get8(packet, 0) & 0xC0) != 0x80) return false;
    const unsigned type = get8(packet, 1);
    return type >= 192 && type <= 223;
}

}  // namespace

str rtcp_set_length(const str& packet)
{
    if (packet.empty()) return packet;
    str sealed = packet;
    const int length = sealed.length();
    const int pad = length % 4 == 0 ? 0 : 4 - length % 4;
    if (pad > 0) {
        for (int i = 1; i < pad; i++) sealed.append(static_cast<char>(0));
        sealed.append(static_cast<char>(pad));
    }
    const int words = (length + 3) / 4 - 1;
    str header;
    put8(header, get8(sealed, 0) | (pad > 0 ? 0x20 : 0));
    put8(header, get8(sealed, 1));
    put16(header, unsigned(words));
    header += sealed.midstr(4);
    return header;
}

bool call_port::rtcp_from_peer(const ip_port& sender) const
{
    return same_address(rtcp_destination, sender) || same_address(learned_source, sender) ||
           same_address(rtcp_source, sender);
}

// SRTCP (RFC 3711) of a secured call. The protection unit fills these two;
// until it does, a secured call neither takes RTCP nor sends any, so that
// nothing of it goes out in the clear.
bool call_port::srtcp_unprotect(str& packet)
{
    if (srtp_rx_key.empty()) return true;
    srtp.rx.ensure_key(srtp_rx_key);
    srtp.rx.mki_len = srtp_rx_mki_length;
    if (srtp.rx.unprotect_rtcp(packet) == srtp_ctx::ok) return true;
    packet.clear();
    return false;
}

bool call_port::srtcp_protect(str& packet)
{
    // Our key alone is only an offer: the call is secured once the peer
    // gave its own.
    if (srtp_tx_key.empty() || srtp_rx_key.empty()) return true;
    srtp.tx.ensure_key(srtp_tx_key);
    if (srtp.tx.protect_rtcp(packet) == srtp_ctx::ok) return true;
    packet.clear();
    return false;
}

void call_port::receive_rtcp(const str& data, const ip_port& sender, const rtimestamp& arrival)
{
    srv_run_mutex.must_own("call_port::receive_rtcp", 0);
    if (data.empty()) return;
    // What came on the wire, whatever becomes of it.
    if (capture.is_active()) capture.add_packet(data, sender, local_rtcp_identity, arrival);
    if (!rtcp_from_peer(sender)) return;
    str packet = data;
    if (!srtcp_unprotect(packet)) {
        log_port(*this, log_category::MEDIA, 7,
                 str::sprintf("Discard SRTCP packet from %s with wrong MAC", str::make_arg(ip_port_to_text(sender))));
        return;
    }
    if (local_rtp_identity.empty()) set_local_identity(sender);
    // Reports of the proven peer keep the call alive (a held peer may send
    // nothing else); what does not read as RTCP, or comes from an address
    // that has not shown itself, does not.
    if (is_rtcp(packet) && address_shown(*this, sender.address)) last_rtp_time = arrival;
    rtcp_source = sender;
    if (symmetric_rtp) rtcp_destination = sender;

    const int length = packet.length();
    for (int at = 0; at < length - 4;) {
        const int size = int(get16(packet, at + 2) + 1) * 4;
        // A part whose length runs past the datagram is no report: nothing
        // of it, or after it, is read as if zeros had arrived.
        if (at + size > length) break;
        const str part = packet.midstr(at, size);
        at += size;
        const int type = int(get8(part, 1));
        if (type == sender_report) {
            if (part.midstr(4, 4) == remote_ssrc) handle_sender_report(part, atimestamp::now());
        } else if (type == extended_report && part.midstr(4, 4) == remote_ssrc) {
            for (int block_at = 8; block_at + 4 <= part.length();) {
                const int block_size = int(get16(part, block_at + 2) + 1) * 4;
                if (block_at + block_size > part.length()) break;
                const str block = part.midstr(block_at, block_size);
                block_at += block_size;
                switch (int(get8(block, 0))) {
                case receiver_reference_time:
                    xr.receive_rrtr(block, arrival);
                    break;
                case dlrr:
                    xr.receive_dlrr(ssrc, block, atimestamp::now());
                    break;
                case voip_metrics:
                    remote_voip_metrics = block;
                    break;
                default:
                    break;
                }
            }
        }
    }
}

void call_port::handle_sender_report(const str& report, const atimestamp& arrival)
{
    last_sr_ntp = report.midstr(10, 4);
    last_sr_time = arrival;
    for (int at = first_report_block; at + report_block_bytes <= report.length(); at += report_block_bytes) {
        if (report.midstr(at, 4) != ssrc) continue;
        const uint32_t lsr = get32(report, at + 16);
        const uint32_t dlsr = get32(report, at + 20);
        xr.update_rtt(int32_t(ntp_now_middle(atimestamp::now()) - lsr - dlsr));
        // Held at the figure's end rather than read as a negative number.
        remote_jitter = int(std::min<uint32_t>(get32(report, at + 12), INT32_MAX));
    }
}

void call_port::send_rtcp_report()
{
    srv_run_mutex.must_own("call_port::send_rtcp_report", 0);
    if (!t38_destination.empty() || ssrc.empty() || remote_ssrc.empty()) return;
    const atimestamp now = atimestamp::now();
    const uint32_t ntp_seconds = uint32_t(now.get_time()) + 2208988800u;
    const uint32_t ntp_fraction = uint32_t(now.get_ms()) * 4294967u;

    str sr;
    put8(sr, 0x81);
    put8(sr, sender_report);
    put16(sr, 0);
    sr += ssrc_field(ssrc);
    put32(sr, ntp_seconds);
    put32(sr, ntp_fraction);
    put32(sr, uint32_t(tx_timestamp));
    put32(sr, uint32_t(tx_packets));
    put32(sr, uint32_t(tx_bytes));
    sr += ssrc_field(remote_ssrc);
    const int64_t expected = int64_t(rx_packets) + rx_lost;
    const int64_t fraction = expected > 0 ? int64_t(rx_lost) * 256 / expected : 0;
    put8(sr, unsigned(fraction > 255 ? 255 : fraction));
    put8(sr, (rx_lost >> 16) & 0xFF);
    put16(sr, rx_lost & 0xFFFF);
    put32(sr, uint32_t(rx_seq));
    put32(sr, uint32_t(xr.get_jitter_ms()));
    if (last_sr_ntp.length() == 4 && !last_sr_time.empty()) {
        sr += last_sr_ntp;
        const int64_t since = int64_t(now.get_ticks()) - int64_t(last_sr_time.get_ticks());
        put32(sr, uint32_t((since < 0 ? 0 : since) * 65536 / 1000));
    } else {
        put32(sr, 0);
        put32(sr, 0);
    }

    str sdes;
    put8(sdes, 0x81);
    put8(sdes, source_description);
    put16(sdes, 0);
    sdes += ssrc_field(ssrc);
    // SDES items are at most 255 bytes (RFC 3550 6.5).
    const str name = cname.leftstr(255);
    put8(sdes, 1);
    put8(sdes, unsigned(name.length()));
    sdes += name;
    const str tool = get_user_agent().leftstr(255);
    put8(sdes, 6);
    put8(sdes, unsigned(tool.length()));
    sdes += tool;
    // The end of the item list, then zeros up to the next 32-bit boundary.
    do put8(sdes, 0);
    while (sdes.length() % 4 != 0);

    str compound = rtcp_set_length(sr);
    compound += rtcp_set_length(sdes);
    // The extended report goes only to a peer that asked for one; the
    // leg's own quality report at its end is measured then, not here.
    if (xr.enabled()) {
        xr.build_voip_metrics(remote_ssrc, send_codec, packet_size);
        xr.build_stat_summary(remote_ssrc);
        compound += rtcp_set_length(xr.build_packet(remote_ssrc, ssrc, rtimestamp::now()));
    }
    send_rtcp(compound);
}

void call_port::send_rtcp(const str& clear)
{
    str packet = clear;
    if (!srtcp_protect(packet)) return;
    udp* socket = nullptr;
    if (rtcp_destination.address.length() == 4) socket = &rtcp_socket4;
    else if (rtcp_destination.address.length() == 16) socket = &rtcp_socket6;
    if (socket == nullptr || !socket->open()) return;
    // Reports to an address that has not shown itself (an SDP naming a
    // third party) stop after the short burst.
    if (rtcp_destination != rtcp_counted) {
        rtcp_counted = rtcp_destination;
        unproven_rtcp_sent = 0;
    }
    const bool shown =
        address_shown(*this, rtcp_destination.address) || rtcp_destination.address == rtcp_source.address;
    if (!within_unproven_burst(shown, unproven_rtcp_sent)) return;
    socket->set(rtcp_destination);
    socket->send(packet);
    if (capture.is_active()) capture.add_packet_now(packet, local_rtcp_identity, rtcp_destination);
}

void call_port::send_rtcp_bye(const str& reason)
{
    srv_run_mutex.must_own("call_port::send_rtcp_bye", 0);
    if (!rtcp_active) return;
    rtcp_active = false;
    str bye;
    put8(bye, 0x81);
    put8(bye, goodbye);
    put16(bye, 0);
    bye += ssrc_field(ssrc);
    const str text = reason.leftstr(255);
    put8(bye, unsigned(text.length()));
    bye += text;
    while (bye.length() % 4 != 0) put8(bye, 0);
    send_rtcp(rtcp_set_length(bye));
}
