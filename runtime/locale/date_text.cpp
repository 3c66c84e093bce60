// The date texts. The HTTP and file forms are broken down in UTC directly
// rather than through the zone table, so that they say GMT truthfully even
// before the table is loaded or when a zone in the file has no name; the
// mail form is the local reading with its numeric offset.
#include "runtime/locale/date_text.h"

#include "core/string/str.h"
#include "runtime/locale/timezone.h"
#include "runtime/locale/timezone_table.h"

namespace {

str two_digits(int value)
{
    return str(value, 2);
}

str weekday_date(int64_t unix_time, const char* form)
{
    const time_date_struct t = utc_time(unix_time);
    return str::sprintf(form, str::make_arg(day_name(t.weekday + 1)), str::make_arg(t.day),
                        str::make_arg(month_name(t.month)), str::make_arg(t.year), str::make_arg(t.hour),
                        str::make_arg(t.minute), str::make_arg(t.second));
}

}  // namespace

str day_name(int day_number)
{
    // Built once, on first use, safely across threads; copies share the buffers.
    static const str names[8] = {"Sun", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    return names[day_number >= 2 && day_number <= 7 ? day_number : 0];
}

str month_name(int month)
{
    static const str names[13] = {"Dec", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return names[month >= 1 && month <= 11 ? month : 0];
}

str http_date(int64_t unix_time)
{
    return weekday_date(unix_time, "%s, %d %s %d %02d:%02d:%02d GMT");
}

str sip_date(int64_t unix_time)
{
    return weekday_date(unix_time, "%s, %02d %s %d %02d:%02d:%02d GMT");
}

str file_date(int64_t unix_time)
{
    const time_date_struct t = utc_time(unix_time);
    return str::sprintf("%s, %d %d %02d:%02d:%02d GMT", str::make_arg(month_name(t.month)),
                        str::make_arg(t.day), str::make_arg(t.year), str::make_arg(t.hour),
                        str::make_arg(t.minute), str::make_arg(t.second));
}

str mail_date(int64_t unix_time, const str& zone)
{
    time_date_struct t = get_localtime3(unix_time, zone);
    // Before the zone table is read every field is 0: UTC, said as such.
    if (t.year == 0) t = utc_time(unix_time);
    const str time_of_day = str::sprintf("%s:%s:%s", str::make_arg(two_digits(t.hour)),
                                         str::make_arg(two_digits(t.minute)),
                                         str::make_arg(two_digits(t.second)));
    const int east_minutes = t.offset / 60;
    const int minutes = east_minutes < 0 ? -east_minutes : east_minutes;
    const str zone_text = str(east_minutes < 0 ? "-" : "+") + two_digits(minutes / 60) + two_digits(minutes % 60);
    return str::sprintf("%s, %s %s %s %s %s", str::make_arg(day_name(t.weekday + 1)),
                        str::make_arg(two_digits(t.day)), str::make_arg(month_name(t.month)),
                        str::make_arg(str(t.year, 4)), str::make_arg(time_of_day), str::make_arg(zone_text));
}

str format_local_time(int64_t unix_time, const str& zone)
{
    const time_date_struct t = get_localtime3(unix_time, zone);
    return str::sprintf("%d %s %s %s:%s:%s %d", str::make_arg(t.year), str::make_arg(two_digits(t.month)),
                        str::make_arg(two_digits(t.day)), str::make_arg(two_digits(t.hour)),
                        str::make_arg(two_digits(t.minute)), str::make_arg(two_digits(t.second)),
                        str::make_arg(t.weekday + 1));
}
