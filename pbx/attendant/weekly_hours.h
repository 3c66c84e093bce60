// Weekly hours as extensions and service flags write them: per weekday a
// blank-separated list of ranges ("8-12 13:30-17", "8AM-5PM"), and holidays
// as "month/day" items. The times read are local time texts as
// format_local_time writes them ("2016 02 26 10:11:53 6"). Pure text work.
#pragma once
#include "core/string/str.h"

// Whether the time's month and day are one of the holiday items.
bool is_holiday(const str& local_time, const str& holidays);
// True when the time lies in none of the ranges (an empty list included).
// A range's start is inclusive, its end exclusive; "P" or "PM" after an
// hour other than 12 adds twelve hours.
bool outside_day_ranges(const str& local_time, const str& ranges);
// The list of the time's weekday (1 Sunday to 7 Saturday) among the seven,
// Sunday first; empty for any other day number.
str weekday_ranges(const str& local_time, const str (&days)[7]);
// On a holiday: not invert; otherwise outside_day_ranges of the weekday's
// list, negated when invert.
bool time_in_schedule(const str& local_time, const str& holidays, const str (&days)[7], bool invert);
