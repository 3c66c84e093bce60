// The RFC 6035 metric lines of a VoIP Metrics block, checked against the
// example report of RFC 6035 section 4.7 where the block can carry its
// values (rates are 1/255 steps, so 5.0 % loss reads 5.1).
#include "media/ports/vq_metrics.h"

#include <gtest/gtest.h>

namespace VANTREL_TEST_FILE_ID {

namespace {

// A block type 7 of RFC 3611 4.7 with the fields the lines read.
struct voip_metrics {
    int loss = 0, discard = 0, burst_density = 0, gap_density = 0;
    int burst_duration = 0, gap_duration = 0, round_trip = 0, end_system = 0;
    int rerl = 127, gmin = 0, mos_lq = 127, mos_cq = 127, rx_config = 0;
    int jbn = 0, jbm = 0, jbx = 0;

    str bytes() const
    {
        unsigned char b[36] = {7, 0, 0, 8, 0x12, 0x34, 0x56, 0x78};
        unsigned char* m = b + 4;
        auto word = [&](int at, int value) {
            m[at] = static_cast<unsigned char>(value >> 8);
            m[at + 1] = static_cast<unsigned char>(value);
        };
        m[4] = static_cast<unsigned char>(loss);
        m[5] = static_cast<unsigned char>(discard);
        m[6] = static_cast<unsigned char>(burst_density);
        m[7] = static_cast<unsigned char>(gap_density);
        word(8, burst_duration);
        word(10, gap_duration);
        word(12, round_trip);
        word(14, end_system);
        m[18] = static_cast<unsigned char>(rerl);
        m[19] = static_cast<unsigned char>(gmin);
        m[22] = static_cast<unsigned char>(mos_lq);
        m[23] = static_cast<unsigned char>(mos_cq);
        m[24] = static_cast<unsigned char>(rx_config);
        word(26, jbn);
        word(28, jbm);
        word(30, jbx);
        return str(b, 36);
    }
};

TEST(vq_metrics, the_rfc_example_session)
{
    voip_metrics example;
    example.loss = 13;          // 5.1 %
    example.discard = 5;        // 2.0 %
    example.gap_density = 5;    // 2.0 %
    example.gap_duration = 500;
    example.gmin = 16;
    example.round_trip = 200;
    example.end_system = 140;
    example.rerl = 55;
    example.mos_lq = 42;
    example.mos_cq = 43;
    example.rx_config = 0xC0 | 0x30 | 0x02;  // PLC bits, then JBA=3, JBR=2
    example.jbn = 40;
    example.jbm = 80;
    example.jbx = 120;
    EXPECT_EQ(format_vq_metrics(example.bytes(), 2),
              "JitterBuffer:JBA=3 JBR=2 JBN=40 JBM=80 JBX=120\r\n"
              "PacketLoss:NLR=5.1 JDR=2.0\r\n"
              "BurstGapLoss:BLD=0.0 BD=0 GLD=2.0 GD=500 GMIN=16\r\n"
              "Delay:RTD=200 ESD=140 IAJ=2\r\n"
              "QualityEst:MOSLQ=4.2 MOSCQ=4.3\r\n"
              "Signal:RERL=55\r\n");
}

TEST(vq_metrics, unavailable_values_leave_their_lines_out)
{
    voip_metrics block;
    block.loss = 255;
    block.burst_density = 26;
    block.mos_lq = 127;
    block.mos_cq = 40;
    EXPECT_EQ(format_vq_metrics(block.bytes(), 0),
              "PacketLoss:NLR=100.0 JDR=0.0\r\n"
              "BurstGapLoss:BLD=10.2 BD=0 GLD=0.0 GD=0 GMIN=0\r\n"
              "Delay:RTD=0 ESD=0 IAJ=0\r\n");
    // A header alone, or nothing, carries no metrics; a short block reads
    // its missing bytes as zero.
    EXPECT_EQ(format_vq_metrics(str(), 5), "");
    EXPECT_EQ(format_vq_metrics(block.bytes().leftstr(4), 5), "");
    EXPECT_EQ(format_vq_metrics(block.bytes().leftstr(9), 7),
              "PacketLoss:NLR=100.0 JDR=0.0\r\n"
              "BurstGapLoss:BLD=0.0 BD=0 GLD=0.0 GD=0 GMIN=0\r\n"
              "Delay:RTD=0 ESD=0 IAJ=7\r\n"
              "QualityEst:MOSLQ=0.0 MOSCQ=0.0\r\n"
              "Signal:RERL=0\r\n");
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
