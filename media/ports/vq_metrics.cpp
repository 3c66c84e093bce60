// The RFC 6035 metric lines of a VoIP Metrics block (RFC 3611 section 4.7).
#include "media/ports/vq_metrics.h"

namespace {

// Scores and the echo level use 127 for "unavailable" (RFC 3611 4.7.5, 4.7.6).
constexpr int unavailable = 127;
// The block header (type, reserved, length) ahead of the SSRC.
constexpr int block_header_bytes = 4;

struct block_reader {
    str m;
    int byte(int i) const { return i < m.length() ? static_cast<unsigned char>(m[i]) : 0; }
    int word(int i) const { return byte(i) << 8 | byte(i + 1); }
};

// Rates are fractions of 255 (RFC 3611 4.7.1), shown in percent with one
// decimal: 255 is 100.0.
str format_tenths(int value, int full)
{
    const int r = (value * 1000 + full / 2) / full;
    return str::sprintf("%d.%d", str::make_arg(r / 10), str::make_arg(r % 10));
}

}  // namespace

str format_vq_metrics(const str& block, int jitter)
{
    if (block.length() <= block_header_bytes) return str();
    const block_reader m{block.midstr(block_header_bytes)};
    str lines;
    const int jba = (m.byte(24) >> 4) & 3;
    const int jbr = m.byte(24) & 15;
    const int jbn = m.word(26), jbm = m.word(28), jbx = m.word(30);
    if (jba != 0 || jbr != 0 || jbn != 0 || jbm != 0 || jbx != 0) {
        lines += str::sprintf("JitterBuffer:JBA=%d JBR=%d JBN=%d JBM=%d JBX=%d\r\n", str::make_arg(jba),
                              str::make_arg(jbr), str::make_arg(jbn), str::make_arg(jbm), str::make_arg(jbx));
    }
    lines += str::sprintf("PacketLoss:NLR=%s JDR=%s\r\n", str::make_arg(format_tenths(m.byte(4), 255)),
                          str::make_arg(format_tenths(m.byte(5), 255)));
    lines += str::sprintf("BurstGapLoss:BLD=%s BD=%d GLD=%s GD=%d GMIN=%d\r\n",
                          str::make_arg(format_tenths(m.byte(6), 255)), str::make_arg(m.word(8)),
                          str::make_arg(format_tenths(m.byte(7), 255)), str::make_arg(m.word(10)),
                          str::make_arg(m.byte(19)));
    lines += str::sprintf("Delay:RTD=%d ESD=%d IAJ=%d\r\n", str::make_arg(m.word(12)), str::make_arg(m.word(14)),
                          str::make_arg(jitter));
    const int mos_lq = m.byte(22), mos_cq = m.byte(23);
    if (mos_lq != unavailable && mos_cq != unavailable) {
        lines += str::sprintf("QualityEst:MOSLQ=%d.%d MOSCQ=%d.%d\r\n", str::make_arg(mos_lq / 10),
                              str::make_arg(mos_lq % 10), str::make_arg(mos_cq / 10), str::make_arg(mos_cq % 10));
    }
    if (m.byte(18) != unavailable) lines += str::sprintf("Signal:RERL=%d\r\n", str::make_arg(m.byte(18)));
    return lines;
}
