// The RFC 6035 metric lines of one RTCP XR VoIP Metrics block (RFC 3611
// block type 7), for the voice quality report a call leg sends at its end.
#pragma once
#include <cstdint>

#include "core/string/str.h"

// The lines for a whole block, header included; jitter is the interarrival
// jitter to report as IAJ. Empty for a block without metrics.
str format_vq_metrics(const str& block, int jitter);

// Appends the decimal digits of value (a minus sign first when negative),
// with leading zeros up to min_digits: the report's lines are written by
// appending, without a format string to parse or a text per number.
void append_decimal(str& text, int64_t value, int min_digits = 1);
// The label, then the value's digits ("SRD=" and 1200 give "SRD=1200").
void append_field(str& text, const char* label, int64_t value);
