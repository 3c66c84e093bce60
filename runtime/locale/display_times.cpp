// The shown forms of times and durations.
#include "runtime/locale/display_times.h"

#include "core/string/decimal.h"
#include "core/string/str.h"
#include "runtime/locale/date_text.h"
#include "runtime/locale/timezone_parameters.h"

namespace {

// The whole seconds before the "." of a stamp; blanks before them are
// skipped as the number reader does. A run too long for any date is held at
// the reader's bound rather than wrapped into a date in the past.
int64_t stamp_seconds(const str& stamp)
{
    const char* p = stamp.get_chars();
    int n = stamp.length();
    while (n > 0 && (*p == ' ' || *p == '\t')) {
        p++;
        n--;
    }
    const decimal_run run = read_decimal(p, n, max_decimal_bound);
    return int64_t(run.over ? max_decimal_bound : run.value);
}

// "12:05A", "5:05P"; with seconds the morning hours keep two digits
// ("05:07:09A") while the afternoon ones do not ("5:07:09P"), the form the
// phones' own call lists use, so both read alike.
str twelve_hour_clock(int hour, const str& mm, const str& ss, bool with_seconds)
{
    const char* half = hour < 12 ? "A" : "P";
    const int shown = hour % 12 == 0 ? 12 : hour % 12;
    if (!with_seconds) return str::sprintf("%d:%s%S", str::make_arg(shown), str::make_arg(mm), str::make_arg(half));
    if (hour >= 1 && hour <= 11)
        return str::sprintf("%2d:%s:%s%S", str::make_arg(shown), str::make_arg(mm), str::make_arg(ss),
                            str::make_arg(half));
    return str::sprintf("%d:%s:%s%S", str::make_arg(shown), str::make_arg(mm), str::make_arg(ss), str::make_arg(half));
}

}  // namespace

str format_date_time(const str& stamp, const str& zone, const str& language, bool with_year, bool with_seconds)
{
    // "2016 02 26 17:05:09 6": year, month, day, clock and weekday.
    const str local = format_local_time(stamp_seconds(stamp), zone);
    const str blank(" ");
    const str year = local.word(0, blank);
    const str month = local.word(1, blank);
    const str day = local.word(2, blank);
    const str clock = local.word(3, blank);
    const str hh = clock.field(0, ':');
    const str mm = clock.field(1, ':');
    const str ss = clock.field(2, ':');
    if (get_parameter(zone, str("ampm"), str()) == "12") {
        const str time = twelve_hour_clock(hh.to_int(), mm, ss, with_seconds);
        if (with_year)
            return str::sprintf("%s/%s/%s %s", str::make_arg(year), str::make_arg(month), str::make_arg(day),
                                str::make_arg(time));
        return str::sprintf("%s/%s %s", str::make_arg(month), str::make_arg(day), str::make_arg(time));
    }
    const str time = with_seconds ? hh + ":" + mm + ":" + ss : hh + ":" + mm;
    if (language == "de") {
        const str date = with_year ? day + "." + month + "." + year : day + "." + month;
        return date + " " + time;
    }
    const str date = with_year ? year + "/" + month + "/" + day : month + "/" + day;
    return date + " " + time;
}

str format_duration(const str& seconds)
{
    if (seconds.empty()) return str();
    const int total = seconds.to_int();
    const int hours = total / 3600;
    const int minutes = total % 3600 / 60;
    if (hours > 0)
        return str::sprintf("%d:%2d:%2d", str::make_arg(hours), str::make_arg(minutes), str::make_arg(total % 60));
    return str::sprintf("%2d:%2d", str::make_arg(minutes), str::make_arg(total % 60));
}
