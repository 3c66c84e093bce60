// The voice quality report at the end of a leg: the RFC 6035 body with its
// lines in order, and the lines that depend on the leg's history.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "runtime/net/ip_address.h"
#include "sip/legs/leg_sdp.h"
#include "sip/transaction/user_agent.h"
#include "tests/sip/legs/leg_test_util.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using voice_quality_report_test = leg_sdp_test;

std::string text(const str& value) { return std::string(value.get_chars(), size_t(value.length())); }

// A block type 7 with a loss rate of 10.2 %, RTD 120, MOS 4.1 and 3.9.
str metrics_block()
{
    unsigned char b[36] = {7, 0, 0, 8};
    b[8] = 26;
    b[16] = 0;
    b[17] = 120;
    b[22] = 127;  // RERL unavailable
    b[26] = 41;
    b[27] = 39;
    return str(b, 36);
}

TEST_F(voice_quality_report_test, a_connected_outgoing_leg_reports_every_line_in_order)
{
    call_port& port = new_port(str("abc@host"));
    port.from = from_to_spec(str("<sip:41@pbx.example>;tag=l1"));
    port.to = from_to_spec(str("\"Bob\" <sip:bob@example.org>;tag=r1"));
    port.payload_map.add(0, codec_id::pcmu);
    port.send_codec = codec_id::pcmu;
    port.packet_size = 20;
    port.last_payload_size = 160;
    port.connect_time = rtimestamp::now();
    port.rtp_destination = ip_port(str("\x7f\x00\x00\x01", 4), 7078);
    port.ssrc = str("\x12\x34\xab\xcd", 4);
    port.remote_ssrc = str("\x00\x00\x00\x2a", 4);
    port.request_method = "RG";
    port.request_delay = 1200;
    port.fail_count = 0;
    port.disconnect_reason = "bye";
    port.response_method = "OR";
    port.response_delay = 45;
    // A second of audio, every packet in time.
    for (int seq = 1; seq <= 50; seq++) port.xr.count_packet(seq, seq * 160);
    port.rx_jitter_eighths = 20;
    port.remote_voip_metrics = metrics_block();
    port.remote_jitter = 160;
    port.remote_user_agent = "Phone/1.0";

    const std::string report = text(port.get_vq_report());
    const std::string user_agent = text(get_user_agent());
    const std::string metrics = "PacketLoss:NLR=10.2 JDR=0.0\r\n"
                                "BurstGapLoss:BLD=0.0 BD=0 GLD=0.0 GD=0 GMIN=0\r\n";
    const std::string local_metrics = "PacketLoss:NLR=0.0 JDR=0.0\r\n"
                                      "BurstGapLoss:BLD=0.0 BD=0 GLD=0.0 GD=980 GMIN=16\r\n"
                                      "Delay:RTD=0 ESD=0 IAJ=3\r\n"
                                      "QualityEst:MOSLQ=4.1 MOSCQ=4.1\r\n";
    const std::regex expected(
        "VQSessionReport: CallTerm\r\n"
        "LocalMetrics:\r\n"
        "Timestamps:START=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ) STOP=\\1\r\n"
        "CallID:abc@host\r\n"
        "FromID:\"Bob\" <sip:bob@example.org>;tag=r1\r\n"
        "ToID:<sip:41@pbx.example>;tag=l1\r\n"
        "SessionDesc:PT=0 PD=PCMU SR=8000 FD=20 FO=160 FPP=1 PPS=50 PLC=3\r\n"
        "LocalAddr:IP=127.0.0.1 PORT=\\d+ SSRC=0x1234abcd\r\n"
        "RemoteAddr:IP=127.0.0.1 PORT=7078 SSRC=0x0000002a\r\n"
        "x-UserAgent:" + user_agent + "\r\n"
        "x-SIPmetrics:SVA=RG SRD=1200 SFC=0\r\n"
        "x-SIPterm:SDC=OK SDD=45 SDR=OR\r\n" +
        local_metrics +
        "RemoteMetrics:\r\n" +
        metrics +
        "Delay:RTD=120 ESD=0 IAJ=160\r\n"
        "QualityEst:MOSLQ=4.1 MOSCQ=3.9\r\n"
        "x-UserAgent:Phone/1.0\r\n");
    EXPECT_TRUE(std::regex_match(report, expected)) << report;
}

TEST_F(voice_quality_report_test, lines_that_depend_on_the_legs_history)
{
    const struct {
        const char* name;
        bool incoming;
        const char* setup_result;
        int packet_size;
        const char* hangup_reason;
        const char* present;
        const char* absent;
    } cases[] = {
        {"never connected", true, "", 20, "bye", "LocalMetrics:\r\nCallID:", "Timestamps"},
        {"incoming", true, "", 20, "bye", "x-SIPterm:SDC=OK\r\n", "x-SIPmetrics"},
        {"outgoing unanswered", false, "NR", 20, "bye", "x-SIPmetrics:SVA=NR\r\n", "RemoteMetrics"},
        {"thirty milliseconds", false, "", 30, "bye", "PPS=33 ", "LocalAddr"},
        {"no packet length", false, "", 0, "bye", "FD=0 FO=0 FPP=1 PPS=0 ", "RemoteAddr"},
        {"over its time", true, "", 20, "duration", "SDC=CO", "SDC=OK"},
        {"one-way media", true, "", 20, "oneway", "SDC=AM", "SDC=OK"},
        {"no media", true, "", 20, "nomedia", "SDC=NM", "SDC=OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        call_port& port = new_port(str("history"));
        port.incoming = c.incoming;
        port.request_method = c.setup_result;
        port.packet_size = c.packet_size;
        port.disconnect_reason = c.hangup_reason;
        port.payload_map.add(8, codec_id::pcma);
        port.send_codec = codec_id::pcma;
        const std::string report = text(port.get_vq_report());
        EXPECT_NE(report.find(c.present), std::string::npos) << report;
        EXPECT_EQ(report.find(c.absent), std::string::npos) << report;
        erase_call_port(port.index);
    }

    // Without a chosen codec there is no session description.
    call_port& port = new_port(str("no codec"));
    EXPECT_EQ(text(port.get_vq_report()).find("SessionDesc"), std::string::npos);
}

// A PCMU packet of the peer's stream: number n, its timestamp n × 160.
str peer_packet(int sequence)
{
    const unsigned char header[12] = {0x80, 0, static_cast<unsigned char>(sequence >> 8),
                                      static_cast<unsigned char>(sequence),
                                      static_cast<unsigned char>(uint32_t(sequence) * 160 >> 24),
                                      static_cast<unsigned char>(uint32_t(sequence) * 160 >> 16),
                                      static_cast<unsigned char>(uint32_t(sequence) * 160 >> 8),
                                      static_cast<unsigned char>(uint32_t(sequence) * 160),
                                      0x0a, 0x0b, 0x0c, 0x0d};
    return str(header, 12) + str(char(0xFF), 160);
}

// The report's metric lines, from the first after x-SIPterm.
std::string metric_lines(const std::string& report)
{
    const size_t term = report.find("x-SIPterm:");
    if (term == std::string::npos) return "no x-SIPterm line";
    return report.substr(report.find("\r\n", term) + 2);
}

// What the leg received, packet by packet through the port's receive path,
// is what its report at the end says: also for a call too short for any
// RTCP report, for a peer that asked for no extended report, and when a
// report went out in between.
TEST_F(voice_quality_report_test, the_local_metrics_measure_what_the_leg_received)
{
    const std::string clean = "PacketLoss:NLR=0.0 JDR=0.0\r\n"
                              "BurstGapLoss:BLD=0.0 BD=0 GLD=0.0 GD=1980 GMIN=16\r\n"
                              "Delay:RTD=0 ESD=0 IAJ=0\r\n"
                              "QualityEst:MOSLQ=4.1 MOSCQ=4.1\r\n";
    const struct {
        const char* name;
        int packets;
        std::set<int> lost;
        // Every odd-numbered packet comes 10 ms late.
        bool jitter;
        // The peer asked for extended reports.
        const char* xr_options;
        // An RTCP report is built once this packet has come (0: none).
        int report_after;
        std::string lines;
    } cases[] = {
        {"no audio", 0, {}, false, "", 0, ""},
        {"no audio, extended reports asked for", 0, {}, false, "voip-metrics", 0, ""},
        {"two seconds of clean audio", 100, {}, false, "", 0, clean},
        {"clean audio, extended reports asked for", 100, {}, false, "voip-metrics", 0, clean},
        {"clean audio, a report after the first second", 100, {}, false, "voip-metrics stat-summary", 50, clean},
        // A burst from the packet before the first loss to the one after
        // the second (140 ms); 2 of 100 lost.
        {"two losses five apart", 100, {40, 45}, false, "", 0,
         "PacketLoss:NLR=2.0 JDR=0.0\r\n"
         "BurstGapLoss:BLD=20.0 BD=140 GLD=1.2 GD=920 GMIN=16\r\n"
         "Delay:RTD=0 ESD=0 IAJ=0\r\n"
         "QualityEst:MOSLQ=4.1 MOSCQ=3.8\r\n"},
        {"two losses, the report between them", 100, {40, 45}, false, "voip-metrics", 42,
         "PacketLoss:NLR=2.0 JDR=0.0\r\n"
         "BurstGapLoss:BLD=20.0 BD=140 GLD=1.2 GD=920 GMIN=16\r\n"
         "Delay:RTD=0 ESD=0 IAJ=0\r\n"
         "QualityEst:MOSLQ=4.1 MOSCQ=3.8\r\n"},
        // Transit differences of 10 ms: the jitter and the score it costs.
        {"jitter of 10 ms", 100, {}, true, "", 0,
         "PacketLoss:NLR=0.0 JDR=0.0\r\n"
         "BurstGapLoss:BLD=0.0 BD=0 GLD=0.0 GD=1970 GMIN=16\r\n"
         "Delay:RTD=0 ESD=0 IAJ=10\r\n"
         "QualityEst:MOSLQ=4.1 MOSCQ=4.0\r\n"},
    };
    const ip_port peer(parse_ip_address(str("127.0.0.2")), 4000);
    // Whole 8 kHz ticks, so that the durations come out exact.
    rtimestamp base;
    base += rtimestamp::s2ticks(1000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        call_port& port = new_port(str("received"));
        port.payload_map.add(0, codec_id::pcmu);
        port.send_codec = codec_id::pcmu;
        port.packet_size = 20;
        port.sdp_destination = peer;
        port.xr.set_options(str(c.xr_options));
        for (int seq = 1; seq <= c.packets; seq++) {
            if (c.lost.count(seq) != 0) continue;
            rtimestamp arrival = base;
            arrival += rtimestamp::ms2ticks(seq * 20 + (c.jitter && seq % 2 == 1 ? 10 : 0));
            port.receive_rtp(peer_packet(seq), peer, arrival);
            if (seq == c.report_after) {
                // What the report path does with the model.
                port.xr.build_voip_metrics(port.remote_ssrc, port.send_codec, port.packet_size);
                port.xr.build_stat_summary(port.remote_ssrc);
                static_cast<void>(port.xr.build_packet(port.remote_ssrc, str("\x01\x02\x03\x04", 4), arrival));
            }
        }
        const std::string report = text(port.get_vq_report());
        EXPECT_EQ(metric_lines(report), c.lines) << report;
        // Asked again (the request router asks after the port's own BYE
        // handling did), the leg counts nothing twice.
        EXPECT_EQ(metric_lines(text(port.get_vq_report())), c.lines);
        erase_call_port(port.index);
    }
}

// Every hangup posted for a leg carries the report of its end as first
// made; the next call on the same slot reports itself, not the call before.
TEST_F(voice_quality_report_test, a_legs_hangups_share_its_report_and_the_slots_next_call_has_its_own)
{
    call_port& first = new_port(str("first-call"));
    const int slot = first.index;
    first.response_method = "AN";
    const str report = first.get_hangup_report();
    EXPECT_NE(text(report).find("CallID:first-call\r\n"), std::string::npos) << text(report);
    EXPECT_NE(text(report).find("SDR=AN"), std::string::npos) << text(report);
    first.response_method = "OR";
    EXPECT_EQ(text(first.get_hangup_report()), text(report));
    erase_call_port(slot);

    // Slots are handed out in turn: the others are taken and given back
    // until the first one's comes round again.
    call_port* reused = &new_port(str("next-call"));
    for (int tries = 0; reused->index != slot && tries < 2000; tries++) {
        erase_call_port(reused->index);
        reused = &new_port(str("next-call"));
    }
    call_port& next = *reused;
    ASSERT_EQ(next.index, slot);
    const std::string again = text(next.get_hangup_report());
    EXPECT_NE(again.find("CallID:next-call\r\n"), std::string::npos) << again;
    EXPECT_EQ(again.find("SDR=AN"), std::string::npos) << again;
    erase_call_port(slot);
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
