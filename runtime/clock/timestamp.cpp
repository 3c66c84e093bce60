// Clocks and time stamps: the monotonic and wall-clock readings, unit
// conversions and the text forms that table rows store.
#include "runtime/clock/timestamp.h"

#include <sys/time.h>
#include <time.h>

#include "core/string/str.h"
#include "core/text/encoding.h"

int64_t ten_ms_ticks = 0;
rtimestamp (*rtimestamp_source)() = monotonic_clock;
const int scheduler_precision_us = 0;

namespace {

// A time stamp read back from a row may hold any 64-bit value, so sums and
// differences wrap like the hardware does instead of overflowing.
int64_t wrapping_add(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

int64_t wrapping_sub(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

int rounded(int64_t ns, int64_t unit)
{
    return static_cast<int>(wrapping_add(ns, unit / 2) / unit);
}

} // namespace

void now_ms(uint64_t& ms)
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    ms = static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
}

void init_ten_ms_ticks()
{
    ten_ms_ticks = rtimestamp::ms2ticks(10);
}

rtimestamp::rtimestamp(const str& text)
{
    str bytes = hex_decode(text);
    if (bytes.length() != 8) return;
    const unsigned char* b = bytes.get_bytes();
    uint64_t value = 0;
    for (int i = 7; i >= 0; i--) value = value << 8 | b[i];
    ticks = static_cast<int64_t>(value);
}

rtimestamp rtimestamp::now()
{
    return rtimestamp_source();
}

rtimestamp monotonic_clock()
{
    // Monotonic, so that setting the wall clock never stretches or fires a
    // time-out.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    rtimestamp result;
    result += static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return result;
}

str rtimestamp::get_string() const
{
    unsigned char bytes[8];
    uint64_t value = static_cast<uint64_t>(ticks);
    for (int i = 0; i < 8; i++) {
        bytes[i] = static_cast<unsigned char>(value);
        value >>= 8;
    }
    return hex_encode(str(bytes, 8), false);
}

rtimestamp& rtimestamp::operator+=(int64_t ns)
{
    ticks = wrapping_add(ticks, ns);
    return *this;
}

int rtimestamp::ticks2ms(int64_t ns)
{
    return rounded(ns, 1000000);
}

int rtimestamp::ticks2s(int64_t ns)
{
    return rounded(ns, 1000000000);
}

int rtimestamp::ticks2us(int64_t ns)
{
    return rounded(ns, 1000);
}

int rtimestamp::ticks2samples(int64_t ns)
{
    return static_cast<int>(ns / 125000);
}

int rtimestamp::ms_since(const rtimestamp& other) const
{
    return ticks2ms(wrapping_sub(ticks, other.ticks));
}

int rtimestamp::seconds_since(const rtimestamp& other) const
{
    return ticks2s(wrapping_sub(ticks, other.ticks));
}

int64_t rtimestamp::ns_since(const rtimestamp& other) const
{
    return wrapping_sub(ticks, other.ticks);
}

atimestamp::atimestamp(const str& text)
{
    // Runs of "." are one separator and a leading "." is skipped, as words go.
    uint64_t seconds = text.word(0, dot_str).to_unsigned();
    uint64_t ms = text.word(1, dot_str).to_unsigned();
    ticks = seconds * 1000 + ms;
}

atimestamp atimestamp::now()
{
    atimestamp result;
    now_ms(result.ticks);
    return result;
}

str atimestamp::get_string() const
{
    str text(get_time(), 1);
    text += '.';
    text += str(static_cast<unsigned int>(get_ms()), 1);
    return text;
}

atimestamp atimestamp::operator-(uint64_t ms) const
{
    atimestamp result;
    result.ticks = ticks - ms;
    return result;
}

atimestamp& atimestamp::add_seconds(int n)
{
    ticks += static_cast<uint64_t>(static_cast<int64_t>(n) * 1000);
    return *this;
}

atimestamp& atimestamp::add_ms(int n)
{
    ticks += static_cast<uint64_t>(static_cast<int64_t>(n));
    return *this;
}

int atimestamp::ms_since(const atimestamp& other) const
{
    return static_cast<int>(static_cast<int64_t>(ticks - other.ticks));
}

int atimestamp::seconds_since(const atimestamp& other) const
{
    return static_cast<int>((ticks - other.ticks) / 1000);
}
