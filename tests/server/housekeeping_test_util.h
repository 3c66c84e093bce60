// Shared by the tests of the periodic jobs: a fake wall clock and monotonic
// clock that move together, a sleeper that advances them instead of
// sleeping, a time zone two hours east of UTC, and the system log's lines.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/timezone_table.h"
#include "runtime/log/log.h"
#include "runtime/log/log_domain.h"
#include "runtime/sync/mutex.h"
#include "server/maintenance.h"
#include "server/settings.h"

namespace housekeeping {

// 2023-11-14 00:00:00 UTC, a midnight.
constexpr uint64_t day_start = 1699920000;

inline uint64_t wall_ms = day_start * 1000;
// Far below any real monotonic reading, so that timers armed on the real
// clock by other tests stay in the future while a test drives this one.
inline int64_t mono_ns = 1'000'000'000;
inline std::vector<int> sleeps;

inline atimestamp fake_wall()
{
    atimestamp t(static_cast<unsigned int>(wall_ms / 1000));
    t.add_ms(int(wall_ms % 1000));
    return t;
}

inline rtimestamp fake_mono()
{
    rtimestamp t;
    t += mono_ns;
    return t;
}

inline void advance_ms(int64_t ms)
{
    wall_ms += uint64_t(ms);
    mono_ns += ms * 1'000'000;
}

inline void fake_sleep(int seconds)
{
    sleeps.push_back(seconds);
    advance_ms(int64_t(seconds) * 1000);
}

// The fake clocks stand at hh:mm:ss.ms of the test day, UTC.
inline void set_time_of_day(int hour, int minute, int second, int ms = 0)
{
    wall_ms = (day_start + uint64_t(hour * 3600 + minute * 60 + second)) * 1000 + uint64_t(ms);
}

inline atimestamp at_utc(int hour, int minute, int second = 0)
{
    return atimestamp(static_cast<unsigned int>(day_start + uint64_t(hour * 3600 + minute * 60 + second)));
}

// "Plus2": UTC+2 without daylight saving.
inline void load_test_zone()
{
    load_timezones_from(str("<timezones><zone name=\"Plus2\"><gmt_offset>7200</gmt_offset></zone></timezones>"));
}

// The real clocks and sleeper, put back after each test: threads that other
// tests start (the maintenance thread among them) must find them.
inline atimestamp (*real_wall)() = nullptr;
inline void (*real_sleeper)(int) = nullptr;

inline void install_fake_clocks()
{
    if (!real_wall) real_wall = housekeeping_clock;
    if (!real_sleeper) real_sleeper = seconds_sleeper;
    housekeeping_clock = fake_wall;
    rtimestamp_source = fake_mono;
    seconds_sleeper = fake_sleep;
    sleeps.clear();
}

inline void remove_fake_clocks()
{
    housekeeping_clock = real_wall;
    rtimestamp_source = monotonic_clock;
    seconds_sleeper = real_sleeper;
}

inline std::string text(const str& value)
{
    return std::string(value.get_chars(), size_t(value.length()));
}

inline void start_log()
{
    logging_active = true;
    set_log_level(log_category::GENERAL, str("9"));
    set_log_length(-1);
    clear_log();
    // The log folds a line equal to the one before it, even across
    // clear_log: a marker makes the next line one of its own.
    log_add_message(log_category::GENERAL, 0, 0, str("test marker"), empty_str);
}

inline std::vector<std::string> log_lines()
{
    std::vector<std::string> lines;
    log_mutex.lock();
    for (const auto& entry : get_system_log().entries) lines.push_back(text(entry.text));
    log_mutex.unlock();
    return lines;
}

inline bool logged(const std::string& line)
{
    for (const std::string& l : log_lines())
        if (l == line) return true;
    return false;
}

}  // namespace housekeeping
