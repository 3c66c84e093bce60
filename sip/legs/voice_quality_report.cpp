// The voice quality report of a call leg at its end: the text of an RFC 6035
// "VQSessionReport: CallTerm" body, with the system's own x- lines about the
// leg's SIP signalling. It travels to the control half with the hang-up.
// srv_run_mutex held by every caller.
#include "core/text/encoding.h"
#include "media/codecs/codec_table.h"
#include "media/ports/call_port.h"
#include "media/ports/vq_metrics.h"
#include "runtime/clock/calendar.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "sip/legs/leg_sdp.h"
#include "sip/transaction/user_agent.h"

namespace {

// RFC 6035 timestamps: UTC, to the second.
str report_time(int64_t seconds)
{
    int64_t days = seconds / 86400;
    int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days--;
    }
    int64_t year;
    int month, day;
    civil_from_days(days, year, month, day);
    return str::sprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", str::make_arg(int(year)), str::make_arg(month),
                        str::make_arg(day), str::make_arg(int(rest / 3600)), str::make_arg(int(rest / 60 % 60)),
                        str::make_arg(int(rest % 60)));
}

void add_line(str& report, const str& line)
{
    report += line;
    report += "\r\n";
}

str join_items(const std::vector<str>& items)
{
    str joined;
    for (const str& item : items) {
        if (!joined.empty()) joined += ' ';
        joined += item;
    }
    return joined;
}

}  // namespace

str vq_sip_metrics(const call_port& port)
{
    if (port.incoming) return str();
    std::vector<str> items;
    if (!port.request_method.empty()) items.push_back(str::sprintf("SVA=%s", str::make_arg(port.request_method)));
    if (port.request_delay >= 0) items.push_back(str::sprintf("SRD=%d", str::make_arg(port.request_delay)));
    if (port.fail_count >= 0) items.push_back(str::sprintf("SFC=%d", str::make_arg(port.fail_count)));
    return join_items(items);
}

str vq_sip_term(const call_port& port)
{
    // AM: one-way media, NM: no media, CO: call over its time limit.
    const str& reason = port.disconnect_reason;
    const char* cause = reason == "oneway" ? "AM" : reason == "nomedia" ? "NM" : reason == "duration" ? "CO" : "OK";
    std::vector<str> items;
    items.push_back(str::sprintf("SDC=%S", str::make_arg(cause)));
    if (port.response_delay >= 0) items.push_back(str::sprintf("SDD=%d", str::make_arg(port.response_delay)));
    if (!port.response_method.empty()) items.push_back(str::sprintf("SDR=%s", str::make_arg(port.response_method)));
    return join_items(items);
}

str call_port::get_vq_report() const
{
    str report;
    add_line(report, str("VQSessionReport: CallTerm"));
    add_line(report, str("LocalMetrics:"));
    if (!connect_time.empty()) {
        const int64_t stop = atimestamp::now().get_time();
        const int64_t start = stop - rtimestamp::now().seconds_since(connect_time);
        add_line(report, str::sprintf("Timestamps:START=%s STOP=%s", str::make_arg(report_time(start)),
                                      str::make_arg(report_time(stop))));
    }
    add_line(report, str::sprintf("CallID:%s", str::make_arg(call_id)));
    // The peer is the report's "from": the To of the leg's own requests.
    from_to_spec remote_party = to;
    from_to_spec local_party = from;
    add_line(report, str::sprintf("FromID:%s", str::make_arg(remote_party.serialize())));
    add_line(report, str::sprintf("ToID:%s", str::make_arg(local_party.serialize())));

    const int payload_type = payload_map.get_payload_type(send_codec);
    if (payload_type != -1) {
        const int packets_per_second = packet_size < 1 ? 0 : 1000 / packet_size;
        add_line(report, str::sprintf("SessionDesc:PT=%d PD=%s SR=8000 FD=%d FO=%d FPP=1 PPS=%d PLC=3",
                                      str::make_arg(payload_type), str::make_arg(codec_name(send_codec).field(0, '/')),
                                      str::make_arg(packet_size), str::make_arg(last_payload_size),
                                      str::make_arg(packets_per_second)));
    }
    if (!rtp_destination.address.empty()) {
        const int local_port = rtp_socket4.open() ? rtp_socket4.get_port() : rtp_socket6.get_port();
        add_line(report, str::sprintf("LocalAddr:IP=%s PORT=%d SSRC=0x%s",
                                      str::make_arg(ip_to_text(get_ip_adr(rtp_destination.address), false)),
                                      str::make_arg(local_port), str::make_arg(hex_encode(ssrc, false))));
        add_line(report, str::sprintf("RemoteAddr:IP=%s PORT=%d SSRC=0x%s",
                                      str::make_arg(ip_to_text(rtp_destination.address, false)),
                                      str::make_arg(rtp_destination.port),
                                      str::make_arg(hex_encode(remote_ssrc, false))));
    }
    add_line(report, str::sprintf("x-UserAgent:%s", str::make_arg(get_user_agent())));
    if (!incoming) add_line(report, str::sprintf("x-SIPmetrics:%s", str::make_arg(vq_sip_metrics(*this))));
    add_line(report, str::sprintf("x-SIPterm:%s", str::make_arg(vq_sip_term(*this))));
    report += format_vq_metrics(local_voip_metrics, (rx_jitter_eighths + 4) / 8);
    const str remote = format_vq_metrics(remote_voip_metrics, remote_jitter);
    if (!remote.empty()) {
        add_line(report, str("RemoteMetrics:"));
        report += remote;
        if (!remote_user_agent.empty()) {
            add_line(report, str::sprintf("x-UserAgent:%s", str::make_arg(remote_user_agent)));
        }
    }
    return report;
}
