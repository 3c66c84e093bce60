// read_decimal: the one reader of a run of decimal digits, for every number
// the system takes from a setting, a header, a file or a format text. Signs,
// blanks and what a too-long run means (held, refused, wrapped) stay with the
// caller, because they differ from one text to the next.
#pragma once
#include <cstdint>

struct decimal_run {
    uint64_t value = 0;
    int digits = 0;     // length of the whole run, also the digits past the bound
    bool over = false;  // the run's value is above the bound
};

// The largest bound read_decimal can check: one more digit on top of it
// still fits 64 bits.
constexpr uint64_t max_decimal_bound = (UINT64_MAX - 9) / 10;
constexpr uint64_t no_decimal_bound = UINT64_MAX;

// Reads the digits at the start of the n bytes at p. value grows with each
// digit until it passes bound and then keeps that first value past it: a
// caller that holds a number at a limit takes min(value, bound), one that
// refuses it looks at over, and one whose reading stops at the first value
// past a limit gets that value. bound is at most max_decimal_bound, or
// no_decimal_bound: then nothing is over and value wraps modulo 2^64, as
// unsigned arithmetic does.
inline decimal_run read_decimal(const unsigned char* p, int n, uint64_t bound = no_decimal_bound)
{
    decimal_run run;
    for (; run.digits < n && p[run.digits] >= '0' && p[run.digits] <= '9'; run.digits++) {
        if (run.over) continue;
        run.value = run.value * 10 + uint64_t(p[run.digits] - '0');
        run.over = run.value > bound;
    }
    return run;
}

inline decimal_run read_decimal(const char* p, int n, uint64_t bound = no_decimal_bound)
{
    return read_decimal(reinterpret_cast<const unsigned char*>(p), n, bound);
}
