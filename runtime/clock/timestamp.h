// Clocks and time stamps. rtimestamp is monotonic time in nanoseconds: every
// time-out, retransmission, pacing step and duration inside the process.
// atimestamp is wall-clock time in milliseconds since 1970 (UTC): call records,
// log lines, table rows and whatever is shown to people or sent to peers.
#pragma once
#include <cstdint>

class str;

// The wall clock in milliseconds since 1970: seconds of the time of day x 1000
// plus its microseconds / 1000, truncated.
// (Kept here until the server process unit owns it.)
void now_ms(uint64_t& ms);

class rtimestamp {
public:
    rtimestamp() = default;
    // The 16-hex-digit text form; any other text gives an empty time stamp.
    explicit rtimestamp(const str& text);

    static rtimestamp now();
    // There is no cached clock: the quick reading is the precise one, and
    // refreshing it is a no-op kept for the timer loops that call it.
    static rtimestamp now_quick() { return now(); }
    static void set_quick() {}

    // The eight bytes of the value, least significant first, as lower-case hex.
    str get_string() const;

    void clear() { ticks = 0; }
    bool empty() const { return ticks == 0; }
    rtimestamp& operator+=(int64_t ns);
    bool operator<(const rtimestamp& other) const { return ticks < other.ticks; }

    static int64_t ms2ticks(int ms) { return static_cast<int64_t>(ms) * 1000000; }
    static int64_t s2ticks(int s) { return static_cast<int64_t>(s) * 1000000000; }
    // Rounded by adding half a unit before a division that truncates toward
    // zero, so -1.6 ms gives -1.
    static int ticks2ms(int64_t ns);
    static int ticks2s(int64_t ns);
    static int ticks2us(int64_t ns);
    // Whole 8 kHz samples, truncated toward zero.
    static int ticks2samples(int64_t ns);

    int ms_since(const rtimestamp& other) const;
    int seconds_since(const rtimestamp& other) const;
    int64_t ns_since(const rtimestamp& other) const;

private:
    int64_t ticks = 0;
};

class atimestamp {
public:
    atimestamp() = default;
    explicit atimestamp(unsigned int seconds) : ticks(s2ticks(seconds)) {}
    // "seconds.milliseconds" with the milliseconds written without leading
    // zeros; a text without "." is whole seconds.
    explicit atimestamp(const str& text);

    static atimestamp now();

    // The row form: 5 ms past a second is written "<seconds>.5".
    str get_string() const;
    unsigned int get_time() const { return static_cast<unsigned int>(ticks / 1000); }
    int get_ms() const { return static_cast<int>(ticks % 1000); }
    uint64_t get_ticks() const { return ticks; }
    static uint64_t s2ticks(unsigned int s) { return static_cast<uint64_t>(s) * 1000; }

    void clear() { ticks = 0; }
    bool empty() const { return ticks == 0; }

    bool operator==(const atimestamp& other) const { return ticks == other.ticks; }
    bool operator!=(const atimestamp& other) const { return ticks != other.ticks; }
    bool operator<(const atimestamp& other) const { return ticks < other.ticks; }
    bool operator>(const atimestamp& other) const { return ticks > other.ticks; }
    bool operator<=(const atimestamp& other) const { return !(*this > other); }
    bool operator>=(const atimestamp& other) const { return !(*this < other); }

    // The time that many milliseconds earlier.
    atimestamp operator-(uint64_t ms) const;
    // n may be negative.
    atimestamp& add_seconds(int n);
    atimestamp& add_ms(int n);

    // This minus other, cut to 32 bits: good for about +-24.8 days.
    int ms_since(const atimestamp& other) const;
    // Whole seconds from an earlier or equal time to this one.
    int seconds_since(const atimestamp& other) const;

private:
    uint64_t ticks = 0;
};

// The clock that rtimestamp::now reads: the monotonic clock, unless a test
// points this at a clock it drives (before it starts any thread that reads
// time) and puts monotonic_clock back afterwards.
rtimestamp monotonic_clock();
extern rtimestamp (*rtimestamp_source)();

// 10 ms in rtimestamp ticks, set once by init_ten_ms_ticks before the threads
// start; the media ports pace their RTP batches with it.
extern int64_t ten_ms_ticks;
void init_ten_ms_ticks();

// Microseconds the RTP thread takes off each of its waits; the start-up log
// reports it.
extern const int scheduler_precision_us;
