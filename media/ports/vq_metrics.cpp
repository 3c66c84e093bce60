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
void append_tenths(str& text, int value, int full)
{
    const int r = (value * 1000 + full / 2) / full;
    append_decimal(text, r / 10);
    text += '.';
    append_decimal(text, r % 10);
}

// A score in tenths as "4.1".
void append_score(str& text, int tenths)
{
    append_decimal(text, tenths / 10);
    text += '.';
    append_decimal(text, tenths % 10);
}

}  // namespace

void append_decimal(str& text, int64_t value, int min_digits)
{
    char digits[24];
    int n = 0;
    uint64_t magnitude = value < 0 ? 0 - uint64_t(value) : uint64_t(value);
    do {
        digits[n++] = char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0 && n < 20);
    while (n < min_digits && n < 20) digits[n++] = '0';
    if (value < 0) digits[n++] = '-';
    char out[24];
    for (int i = 0; i < n; i++) out[i] = digits[n - 1 - i];
    text.append(out, n);
}

void append_field(str& text, const char* label, int64_t value)
{
    text += label;
    append_decimal(text, value);
}

str format_vq_metrics(const str& block, int jitter)
{
    if (block.length() <= block_header_bytes) return str();
    const block_reader m{block.midstr(block_header_bytes)};
    str lines;
    const int jba = (m.byte(24) >> 4) & 3;
    const int jbr = m.byte(24) & 15;
    const int jbn = m.word(26), jbm = m.word(28), jbx = m.word(30);
    if (jba != 0 || jbr != 0 || jbn != 0 || jbm != 0 || jbx != 0) {
        append_field(lines, "JitterBuffer:JBA=", jba);
        append_field(lines, " JBR=", jbr);
        append_field(lines, " JBN=", jbn);
        append_field(lines, " JBM=", jbm);
        append_field(lines, " JBX=", jbx);
        lines += "\r\n";
    }
    lines += "PacketLoss:NLR=";
    append_tenths(lines, m.byte(4), 255);
    lines += " JDR=";
    append_tenths(lines, m.byte(5), 255);
    lines += "\r\nBurstGapLoss:BLD=";
    append_tenths(lines, m.byte(6), 255);
    append_field(lines, " BD=", m.word(8));
    lines += " GLD=";
    append_tenths(lines, m.byte(7), 255);
    append_field(lines, " GD=", m.word(10));
    append_field(lines, " GMIN=", m.byte(19));
    append_field(lines, "\r\nDelay:RTD=", m.word(12));
    append_field(lines, " ESD=", m.word(14));
    append_field(lines, " IAJ=", jitter);
    lines += "\r\n";
    const int mos_lq = m.byte(22), mos_cq = m.byte(23);
    if (mos_lq != unavailable && mos_cq != unavailable) {
        lines += "QualityEst:MOSLQ=";
        append_score(lines, mos_lq);
        lines += " MOSCQ=";
        append_score(lines, mos_cq);
        lines += "\r\n";
    }
    if (m.byte(18) != unavailable) {
        append_field(lines, "Signal:RERL=", m.byte(18));
        lines += "\r\n";
    }
    return lines;
}
