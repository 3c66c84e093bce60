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
void append_report_time(str& report, int64_t seconds)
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
    append_decimal(report, year, 4);
    report += '-';
    append_decimal(report, month, 2);
    report += '-';
    append_decimal(report, day, 2);
    report += 'T';
    append_decimal(report, rest / 3600, 2);
    report += ':';
    append_decimal(report, rest / 60 % 60, 2);
    report += ':';
    append_decimal(report, rest % 60, 2);
    report += 'Z';
}

}  // namespace

str vq_sip_metrics(const call_port& port)
{
    str line;
    if (port.incoming) return line;
    if (!port.request_method.empty()) {
        line += " SVA=";
        line += port.request_method;
    }
    if (port.request_delay >= 0) append_field(line, " SRD=", port.request_delay);
    if (port.fail_count >= 0) append_field(line, " SFC=", port.fail_count);
    // The items are separated by spaces: the first one's goes.
    return line.empty() ? line : line.midstr(1);
}

str vq_sip_term(const call_port& port)
{
    // AM: one-way media, NM: no media, CO: call over its time limit.
    const str& reason = port.disconnect_reason;
    const char* cause = reason == "oneway" ? "AM" : reason == "nomedia" ? "NM" : reason == "duration" ? "CO" : "OK";
    str line("SDC=");
    line += cause;
    if (port.response_delay >= 0) append_field(line, " SDD=", port.response_delay);
    if (!port.response_method.empty()) {
        line += " SDR=";
        line += port.response_method;
    }
    return line;
}

str call_port::get_hangup_report()
{
    if (hangup_report.empty()) hangup_report = get_vq_report();
    return hangup_report;
}

str call_port::get_vq_report() const
{
    str report("VQSessionReport: CallTerm\r\nLocalMetrics:\r\n");
    if (!connect_time.empty()) {
        const int64_t stop = atimestamp::now().get_time();
        const int64_t start = stop - rtimestamp::now().seconds_since(connect_time);
        report += "Timestamps:START=";
        append_report_time(report, start);
        report += " STOP=";
        append_report_time(report, stop);
        report += "\r\n";
    }
    report += "CallID:";
    report += call_id;
    // The peer is the report's "from": the To of the leg's own requests.
    from_to_spec remote_party = to;
    from_to_spec local_party = from;
    report += "\r\nFromID:";
    report += remote_party.serialize();
    report += "\r\nToID:";
    report += local_party.serialize();
    report += "\r\n";

    const int payload_type = payload_map.get_payload_type(send_codec);
    if (payload_type != -1) {
        const int packets_per_second = packet_size < 1 ? 0 : 1000 / packet_size;
        append_field(report, "SessionDesc:PT=", payload_type);
        report += " PD=";
        report += codec_name(send_codec).field(0, '/');
        append_field(report, " SR=8000 FD=", packet_size);
        append_field(report, " FO=", last_payload_size);
        append_field(report, " FPP=1 PPS=", packets_per_second);
        report += " PLC=3\r\n";
    }
    if (!rtp_destination.address.empty()) {
        const int local_port = rtp_socket4.open() ? rtp_socket4.get_port() : rtp_socket6.get_port();
        report += "LocalAddr:IP=";
        report += ip_to_text(get_ip_adr(rtp_destination.address), false);
        append_field(report, " PORT=", local_port);
        report += " SSRC=0x";
        report += hex_encode(ssrc, false);
        report += "\r\nRemoteAddr:IP=";
        report += ip_to_text(rtp_destination.address, false);
        append_field(report, " PORT=", rtp_destination.port);
        report += " SSRC=0x";
        report += hex_encode(remote_ssrc, false);
        report += "\r\n";
    }
    report += "x-UserAgent:";
    report += get_user_agent();
    report += "\r\n";
    if (!incoming) {
        report += "x-SIPmetrics:";
        report += vq_sip_metrics(*this);
        report += "\r\n";
    }
    report += "x-SIPterm:";
    report += vq_sip_term(*this);
    report += "\r\n";
    // The local metrics describe all the leg received, measured now: a call
    // that ends before its first RTCP report is measured as a long one is,
    // and a leg that received no audio has none.
    report += format_vq_metrics(xr.voip_metrics_so_far(remote_ssrc, send_codec, packet_size),
                                (rx_jitter_eighths + 4) / 8);
    const str remote = format_vq_metrics(remote_voip_metrics, remote_jitter);
    if (!remote.empty()) {
        report += "RemoteMetrics:\r\n";
        report += remote;
        if (!remote_user_agent.empty()) {
            report += "x-UserAgent:";
            report += remote_user_agent;
            report += "\r\n";
        }
    }
    return report;
}
