// The zone table and the conversions between UNIX time and local readings.
// Daylight saving is looked up in a per-zone, per-year string of day codes, so
// a conversion costs a map lookup and one character once the year is cached.
// All arithmetic is in 64-bit seconds, so readings past 2038 are exact.
#include "runtime/locale/timezone.h"

#include "core/string/decimal.h"
#include "core/string/str.h"
#include "core/xml/xml_tree.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/timezone_table.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "runtime/sync/thread_annotations.h"

namespace {

constexpr int gmt_index = 999999;
constexpr int64_t seconds_per_day = 86400;
// Year 1 to year 9999: a time outside is taken at the nearer end, so that no
// outside value can overflow the day arithmetic.
constexpr int64_t earliest_time = -62135596800;
constexpr int64_t latest_time = 253402300799;

constinit lasting_mutex timezone_lock;
bool timezones_loaded = false;

const int common_days_before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
const int leap_days_before[12] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};

int64_t floor_div(int64_t a, int64_t b)
{
    int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

int64_t floor_mod(int64_t a, int64_t b)
{
    return a - floor_div(a, b) * b;
}

int days_before_month(int year, int month)
{
    return (is_leap_year(year) ? leap_days_before : common_days_before)[month - 1];
}

int month_length(int year, int month)
{
    if (month == 12) return 31;
    return days_before_month(year, month + 1) - days_before_month(year, month);
}

const str& gmt_name()
{
    static const str name("GMT");
    return name;
}

// Leading blanks and tabs, an optional sign, then digits up to the first
// other byte; no digit reads as 0. Clamped to the int range.
int read_number(const str& text)
{
    const int n = text.length();
    int i = 0;
    while (i < n && (text[i] == ' ' || text[i] == '\t')) i++;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = int64_t(read_decimal(text.peek_bytes() + i, n - i, 0x7FFFFFFF).value);
    if (negative) value = -value;
    if (value > 0x7FFFFFFF) return 0x7FFFFFFF;
    if (value < -0x7FFFFFFF - 1) return -0x7FFFFFFF - 1;
    return static_cast<int>(value);
}

int read_week(const str& text)
{
    static const str last("last");
    return text.equals_nocase(last) ? 9 : read_number(text);
}

// "H:M": runs of ":" count as one and leading ones are skipped; a missing
// minute part counts 0. Clamped to the int range.
int read_time_of_day(const str& text)
{
    const int64_t seconds = int64_t(read_number(text.field(0, ':'))) * 3600 +
                            int64_t(read_number(text.field(1, ':'))) * 60;
    if (seconds > 0x7FFFFFFF) return 0x7FFFFFFF;
    if (seconds < -0x7FFFFFFF - 1) return -0x7FFFFFFF - 1;
    return static_cast<int>(seconds);
}

void read_zone_element(timezone_entry& entry, const str& name, const str& value)
{
    struct number_field {
        const char* name;
        int timezone_entry::*field;
    };
    static const number_field number_fields[] = {
        {"gmt_offset", &timezone_entry::gmt_offset},
        {"dst_offset", &timezone_entry::dst_offset},
        {"dst_start_month", &timezone_entry::dst_start_month},
        {"dst_start_day", &timezone_entry::dst_start_day},
        {"dst_start_day_of_week", &timezone_entry::dst_start_day_of_week},
        {"dst_stop_month", &timezone_entry::dst_stop_month},
        {"dst_stop_day", &timezone_entry::dst_stop_day},
        {"dst_stop_day_of_week", &timezone_entry::dst_stop_day_of_week},
    };
    for (const number_field& f : number_fields) {
        if (name == f.name) {
            entry.*f.field = read_number(value);
            return;
        }
    }
    if (name == "dst_start_week_of_month") {
        entry.dst_start_week_of_month = read_week(value);
    } else if (name == "dst_stop_week_of_month") {
        entry.dst_stop_week_of_month = read_week(value);
    } else if (name == "dst_start_time") {
        entry.dst_start_time = read_time_of_day(value);
    } else if (name == "dst_stop_time") {
        entry.dst_stop_time = read_time_of_day(value);
    } else {
        entry.extras[name] = value;
    }
}

// The index of the rule's day in the year. A fixed day (1-31) is that day of
// the month; otherwise the week-th occurrence of the weekday, and the last one
// when the month has fewer (9 means last). A rule matching no day gives first.
int find_rule_day(int year, int month, int fixed_day, int weekday, int week, int first)
{
    if (month < 1 || month > 12) return first;
    const int start = days_before_month(year, month);
    const int length = month_length(year, month);
    int wd = static_cast<int>(floor_mod(days_from_civil(year, 1, 1) + start + 4, 7)) + 1;
    int found = first;
    int counter = week;
    for (int day = 1; day <= length; day++) {
        if (fixed_day >= 1) {
            if (day == fixed_day) return start + day - 1;
        } else if (wd == weekday) {
            found = start + day - 1;
            if (--counter == 0) return found;
        }
        wd = wd == 7 ? 1 : wd + 1;
    }
    return found;
}

// Whether daylight saving applies at seconds_of_day (standard clock for the
// start day, read against the daylight clock's end for the stop day).
bool dst_applies(char code, int64_t seconds_of_day, const timezone_entry& entry)
{
    return code == '1' || (code == '2' && seconds_of_day >= entry.dst_start_time) ||
           (code == '3' && seconds_of_day < int64_t(entry.dst_stop_time) - entry.dst_offset);
}

}  // namespace

// The code of one day, read in place from the cached string: a conversion
// then copies no string.
static char day_code(timezone_entry& entry, int year, int day_of_year) REQUIRES(timezone_mutex)
{
    auto cached = entry.dst_days.find(year);
    if (cached == entry.dst_days.end()) {
        dst_day_string(entry, year);
        cached = entry.dst_days.find(year);
    }
    const str& codes = cached->second;
    return day_of_year >= 0 && day_of_year < codes.length() ? codes[day_of_year] : '0';
}

mutex& timezone_mutex = timezone_lock.m;
str (*timezone_file_reader)(const str& name) = nullptr;
std::map<str, timezone_entry>& timezone_table = *new std::map<str, timezone_entry>;
str& timezone_dict = *new str("timezones.xml");

bool is_leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

void civil_from_days(int64_t days, int& year, int& month, int& day, int& day_of_year)
{
    int64_t full_year;
    civil_from_days(days, full_year, month, day);
    year = static_cast<int>(full_year);
    day_of_year = days_before_month(year, month) + day - 1;
}

time_date_struct utc_time(int64_t unix_time)
{
    if (unix_time < earliest_time) unix_time = earliest_time;
    if (unix_time > latest_time) unix_time = latest_time;
    time_date_struct result;
    const int64_t days = floor_div(unix_time, seconds_per_day);
    const int64_t seconds = unix_time - days * seconds_per_day;
    int day_of_year;
    civil_from_days(days, result.year, result.month, result.day, day_of_year);
    result.weekday = static_cast<int>(floor_mod(days + 4, 7));
    result.hour = static_cast<int>(seconds / 3600);
    result.minute = static_cast<int>(seconds % 3600 / 60);
    result.second = static_cast<int>(seconds % 60);
    return result;
}

str dst_day_string(timezone_entry& entry, int year)
{
    auto cached = entry.dst_days.find(year);
    if (cached != entry.dst_days.end()) return cached->second;

    const int n = is_leap_year(year) ? 366 : 365;
    char days[366];
    for (int i = 0; i < n; i++) days[i] = '0';
    if (entry.dst_offset != 0) {
        // A rule across the new year starts the year in daylight time.
        if (entry.dst_start_month > entry.dst_stop_month)
            for (int i = 0; i < n; i++) days[i] = '1';
        const int start = find_rule_day(year, entry.dst_start_month, entry.dst_start_day,
                                        entry.dst_start_day_of_week, entry.dst_start_week_of_month, 0);
        days[start] = '2';
        for (int i = start + 1; i < n; i++) days[i] = '1';
        // A stop rule that matches no day falls on the start day.
        const int stop = find_rule_day(year, entry.dst_stop_month, entry.dst_stop_day,
                                       entry.dst_stop_day_of_week, entry.dst_stop_week_of_month, start);
        days[stop] = '3';
        for (int i = stop + 1; i < n && days[i] != '2'; i++) days[i] = '0';
    }
    const str result(days, n);
    entry.dst_days[year] = result;
    return result;
}

void load_timezones_from(const str& text)
{
    if (timezone_table.find(gmt_name()) == timezone_table.end())
        timezone_table[gmt_name()].index = gmt_index;

    const xml_tree root(text, true);
    if (root.get_name() != "timezones") return;
    const str dict = root.get_attribute("dict");
    if (!dict.empty()) timezone_dict = dict;

    str names;
    int counter = 0;
    str rest = root.get_body();
    while (!rest.empty()) {
        const xml_tree zone(xml_cut_element(rest), false);
        if (zone.get_name() != "zone") continue;
        const str name = zone.get_attribute("name");
        names += ' ';
        names += name;
        timezone_entry& entry = timezone_table[name];
        entry.index = ++counter;
        str children = zone.get_body();
        while (!children.empty()) {
            const xml_tree child(xml_cut_element(children), false);
            if (child.get_name().empty()) continue;
            read_zone_element(entry, child.get_name(), child.get_value());
        }
    }
    if (counter > 0 && log_enabled(log_category::GENERAL, 7))
        log_add_message(log_category::GENERAL, 7, 0, str::sprintf("Found time zones%s", str::make_arg(names)),
                        empty_str);
}

void load_timezones()
{
    if (timezones_loaded) return;
    const str text = timezone_file_reader ? timezone_file_reader(str("timezones.xml")) : str();
    load_timezones_from(text);
    timezones_loaded = true;
}

time_date_struct get_localtime_nolock(int64_t unix_time, const str& zone)
{
    auto it = timezone_table.find(zone);
    if (it == timezone_table.end()) it = timezone_table.find(gmt_name());
    if (it == timezone_table.end()) return time_date_struct();
    timezone_entry& entry = it->second;

    if (unix_time < earliest_time) unix_time = earliest_time;
    if (unix_time > latest_time) unix_time = latest_time;
    time_date_struct result;
    result.offset = entry.gmt_offset;
    const int64_t local = unix_time + entry.gmt_offset;
    int64_t days = floor_div(local, seconds_per_day);
    int64_t seconds = local - days * seconds_per_day;
    int day_of_year;
    civil_from_days(days, result.year, result.month, result.day, day_of_year);

    if (entry.dst_offset != 0) {
        if (dst_applies(day_code(entry, result.year, day_of_year), seconds, entry)) {
            seconds += entry.dst_offset;
            result.offset += entry.dst_offset;
            // The daylight reading may fall on the next (or, for a negative
            // saving, the previous) day.
            if (seconds >= seconds_per_day || seconds < 0) {
                const int64_t shift = floor_div(seconds, seconds_per_day);
                days += shift;
                seconds -= shift * seconds_per_day;
                civil_from_days(days, result.year, result.month, result.day, day_of_year);
            }
        }
    }
    result.weekday = static_cast<int>(floor_mod(days + 4, 7));
    result.hour = static_cast<int>(seconds / 3600);
    result.minute = static_cast<int>(seconds % 3600 / 60);
    result.second = static_cast<int>(seconds % 60);
    return result;
}

time_date_struct get_localtime3(int64_t unix_time, const str& zone)
{
    mutex_guard guard(timezone_mutex);
    const time_date_struct result = get_localtime_nolock(unix_time, zone);
    return result;
}

int64_t get_time(const str& zone, int year, int month, int day, int hour, int minute, int second)
{
    if (year < 2000 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
        return 0;
    // A day past the month's end stays inside the year: 31 November is day 334.
    const int day_of_year = days_before_month(year, month) + day - 1;
    const int64_t wall = int64_t(hour) * 3600 + minute * 60 + second;
    int64_t result = (days_from_civil(year, 1, 1) + day_of_year) * seconds_per_day + wall;

    timezone_mutex.must_not_own();
    mutex_guard guard(timezone_mutex);
    auto it = timezone_table.find(zone);
    if (it != timezone_table.end()) {
        timezone_entry& entry = it->second;
        result -= entry.gmt_offset;
        if (entry.dst_offset != 0) {
            if (dst_applies(day_code(entry, year, day_of_year), wall, entry)) result -= entry.dst_offset;
        }
    }
    return result;
}

atimestamp get_local_midnight(int64_t unix_time, const str& zone, int& year, int& month, int& day)
{
    const time_date_struct local = get_localtime3(unix_time, zone);
    year = local.year;
    month = local.month;
    day = local.day;
    const int64_t midnight = get_time(zone, year, month, day, 0, 0, 0);
    if (midnight <= 0 || midnight > 0xFFFFFFFFLL) return atimestamp();
    return atimestamp(static_cast<unsigned int>(midnight));
}

str get_system_timezone()
{
    return ctrl_read_registry(setting::timezone);
}
