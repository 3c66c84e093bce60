// Weekly hours and holidays read from their texts; see weekly_hours.h.
#include "pbx/attendant/weekly_hours.h"

namespace {

const str blank(" ");

struct clock_time {
    int hour = 0;
    int minute = 0;
};

// "17", "13:30", "5PM", "7:45P": the hour is the integer before ":" (or of
// the whole text), the minute the integer after it.
clock_time read_time(const str& text)
{
    clock_time t;
    const int colon = text.find(":");
    t.hour = (colon < 0 ? text : text.leftstr(colon)).to_int();
    t.minute = colon < 0 ? 0 : text.midstr(colon + 1).to_int();
    const bool pm = text.rightstr(2) == "PM" || text.rightstr(1) == "P";
    if (pm && t.hour != 12) t.hour += 12;
    return t;
}

int minutes_of(const clock_time& t)
{
    return t.hour * 60 + t.minute;
}

}  // namespace

bool is_holiday(const str& local_time, const str& holidays)
{
    const int month = local_time.word(1, blank).to_int();
    const int day = local_time.word(2, blank).to_int();
    for (int i = 0;; i++) {
        const str item = holidays.word(i, blank);
        if (item.empty()) return false;
        if (item.field(0, '/').to_int() == month && item.field(1, '/').to_int() == day) return true;
    }
}

bool outside_day_ranges(const str& local_time, const str& ranges)
{
    const str clock = local_time.word(3, blank);
    const int colon = clock.find(":");
    clock_time now;
    now.hour = (colon < 0 ? clock : clock.leftstr(colon)).to_int();
    now.minute = colon < 0 ? 0 : clock.midstr(colon + 1).to_int();
    const int at = minutes_of(now);
    for (int i = 0;; i++) {
        const str item = ranges.word(i, blank);
        if (item.empty()) return true;
        const int dash = item.find("-");
        if (dash <= 0 || dash == item.length() - 1) continue;
        const int start = minutes_of(read_time(item.leftstr(dash)));
        const int end = minutes_of(read_time(item.midstr(dash + 1)));
        if (at >= start && at < end) return false;
    }
}

str weekday_ranges(const str& local_time, const str (&days)[7])
{
    const int weekday = local_time.word(4, blank).to_int();
    return weekday >= 1 && weekday <= 7 ? days[weekday - 1] : str();
}

bool time_in_schedule(const str& local_time, const str& holidays, const str (&days)[7], bool invert)
{
    if (is_holiday(local_time, holidays)) return !invert;
    return outside_day_ranges(local_time, weekday_ranges(local_time, days)) != invert;
}
