// A clock service flag that turns off at a whole minute shortly after a
// given time, in any zone a whole number of hours from UTC: the weekday
// ranges a test writes into the flag's row, and the moment it turns. The
// started-server test uses the real time; the flag's unit test runs the same
// construction with the clock set to every second around hour boundaries.
#pragma once
#include <string>

struct clock_flag_boundary {
    // The first whole minute at least half a minute after the time.
    long boundary = 0;
    // One weekday's ranges: every hour holds a range from the boundary's
    // minute to ten minutes later. The flag is on outside the ranges, so it
    // is on at the given time and off from the boundary for ten minutes.
    std::string ranges;
};

inline clock_flag_boundary clock_flag_boundary_after(long now)
{
    clock_flag_boundary result;
    result.boundary = (now + 30) / 60 * 60 + 60;
    // The given time lies one to two minutes before the boundary's minute,
    // possibly in the hour before: a range that begins at that minute and
    // lasts well under an hour never holds it, in this hour or the last.
    const int minute = int(result.boundary / 60 % 60);
    const int end = minute + 10;
    for (int hour = 0; hour < 24; hour++) {
        // An end past the hour is written in the next hour; past midnight
        // the range ends with the day and its rest opens the list, since
        // every day has the same ranges.
        std::string end_text = std::to_string(hour) + ":" + std::to_string(end);
        if (end >= 60) end_text = std::to_string(hour + 1) + (hour == 23 ? "" : ":" + std::to_string(end - 60));
        result.ranges += " " + std::to_string(hour) + ":" + std::to_string(minute) + "-" + end_text;
    }
    if (end > 60) result.ranges = "0:0-0:" + std::to_string(end - 60) + result.ranges;
    else result.ranges.erase(0, 1);
    return result;
}
