// The zone table behind the local-time conversions: one entry per named zone
// with its offset, its daylight-saving rule and its cached day strings. For
// code that walks the zones (the choice lists, the phone parameters); everyone
// else converts through runtime/locale/timezone.h.
#pragma once
#include "runtime/clock/calendar.h"
#include <cstdint>
#include <map>

#include "core/string/str.h"
#include "runtime/locale/timezone.h"
#include "runtime/sync/thread_annotations.h"

struct timezone_entry {
    int index = 0;  // place in the file from 1; 999999 for the built-in "GMT"
    int gmt_offset = 0;  // standard offset, seconds east of UTC
    int dst_offset = 0;  // added while daylight saving is in effect; 0: none
    int dst_start_month = 0;
    int dst_start_day = 0;  // 1-31 a fixed date; 0 or less: the weekday rule
    int dst_start_day_of_week = 0;  // 1 Sunday ... 7 Saturday
    int dst_start_week_of_month = 0;  // 1-5, 9 the last
    int dst_start_time = 0;  // seconds after midnight, standard clock
    int dst_stop_month = 0;
    int dst_stop_day = 0;
    int dst_stop_day_of_week = 0;
    int dst_stop_week_of_month = 0;
    int dst_stop_time = 0;  // seconds after midnight, daylight clock
    // One character per day of a year, keyed by year: "0" standard time,
    // "1" daylight time, "2" daylight saving begins, "3" it ends.
    std::map<int, str> dst_days;
    // Every other child element of the zone: name to unescaped text.
    std::map<str, str> extras;
};

// Zone name (byte order, case-sensitive) to entry; guarded by timezone_mutex.
extern std::map<str, timezone_entry>& timezone_table;
// The dictionary file that translates zone names; "timezones.xml" unless
// the file's root names another.
extern str& timezone_dict;

// The day string of the year, computed on first use and cached in the entry.
str dst_day_string(timezone_entry& entry, int year) REQUIRES(timezone_mutex);

// Steps of the loader after reading the file: makes "GMT", then reads the
// zones of the text into the table (a zone already there is updated). The
// once-only guard is load_timezones's.
void load_timezones_from(const str& text);

// Gregorian calendar helpers shared by the locale units.
bool is_leap_year(int year);
// Days from 1 January 1970 to the date (negative before it).
// The date of a day count from 1 January 1970; day_of_year counts from 0.
void civil_from_days(int64_t days, int& year, int& month, int& day, int& day_of_year);
// The breakdown of a UNIX time in UTC, offset 0.
time_date_struct utc_time(int64_t unix_time);
