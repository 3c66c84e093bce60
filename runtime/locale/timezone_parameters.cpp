// The per-zone parameters of phone templates, in the forms each phone maker
// reads.
#include "runtime/locale/timezone_parameters.h"

#include <algorithm>

#include "core/string/str.h"
#include "core/text/encoding.h"
#include "runtime/locale/timezone.h"
#include "runtime/locale/timezone_table.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/local_interfaces.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"

namespace {

str two_digits(int value)
{
    return str(value, 2);
}

// Seconds split as the phone templates want them; divisions truncate toward 0.
int hours_of(int t) { return t / 3600; }
int minutes_of(int t) { return t / 60 - (t / 3600) * 60; }
int seconds_of(int t) { return t - (t / 60) * 60; }
// The weekday counted from Monday (1) to Sunday (7).
int monday_first_weekday(int w)
{
    if (w == 1) return 7;
    if (w == 0) return 6;
    return w - 1;
}
int clamp_week(int k) { return k < 6 ? k : 5; }

str number(int value)
{
    return str(value, 1);
}

// The offsets a family of phones numbers 0 to 34 in its menu, in seconds.
const int menu_offsets[] = {
    -43200, -39600, -36000, -32400, -28800, -25200, -21600, -18000, -12600, -14400, -9000, -10800,
    -5400,  -7200,  -3600,  0,      3600,   7200,   10800,  12600,  14400,  16200,  18000, 19800,
    20700,  21600,  23400,  25200,  28800,  32400,  34200,  36000,  39600,  43200,  46800,
};
constexpr int menu_offset_unknown = 15;

struct rule_view {
    int month, day, weekday, week, time;
};

// "hh:mm" of a time of day.
str clock_text(int t)
{
    return str::sprintf("%s:%s", str::make_arg(two_digits(hours_of(t))), str::make_arg(two_digits(minutes_of(t))));
}

// The ten per-rule parameters; empty when the name is none of them.
bool rule_parameter(const str& name, const rule_view& r, str& value)
{
    if (name == "month") value = number(r.month);
    else if (name == "day") value = r.day >= 1 ? number(r.day) : str();
    else if (name == "day0") value = number(r.day);
    else if (name == "dayp") value = r.day >= 1 && r.day <= 5 ? number(7 * r.day - 6) : str();
    // The day of the month for a fixed-date rule; for a weekday rule the
    // first day its week can start on (1, 8, 15, 22, 29), which phones that
    // count the weekday's occurrence by date read; the last week has its
    // own flag ("last") and reads 22 here.
    else if (name == "date") value = number(r.day >= 1 ? r.day : r.week > 5 ? 22 : 7 * std::max(r.week, 1) - 6);
    else if (name == "hour") value = number(hours_of(r.time));
    else if (name == "secs") value = number(r.time);
    else if (name == "time") value = clock_text(r.time);
    else if (name == "wday") value = number(r.weekday);
    else if (name == "last") value = r.week > 5 ? str("1") : str("0");
    else if (name == "week") value = number(r.week);
    else return false;
    return true;
}

str kvir_value(const timezone_entry& e, const rule_view& start, const rule_view& stop)
{
    if (e.dst_offset == 0) return str();
    if (start.day >= 1) {
        return str::sprintf("%d %d.%d %d:%d:%d %d.%d %d:%d:%d", str::make_arg(e.dst_offset),
                            str::make_arg(start.day), str::make_arg(start.month),
                            str::make_arg(hours_of(start.time)), str::make_arg(minutes_of(start.time)),
                            str::make_arg(seconds_of(start.time)), str::make_arg(stop.day),
                            str::make_arg(stop.month), str::make_arg(hours_of(stop.time)),
                            str::make_arg(minutes_of(stop.time)), str::make_arg(seconds_of(stop.time)));
    }
    return str::sprintf("%d %d.%d.%d %d:%d:%d %d.%d.%d %d:%d:%d", str::make_arg(e.dst_offset),
                        str::make_arg(start.month), str::make_arg(clamp_week(start.week)),
                        str::make_arg(monday_first_weekday(start.weekday)), str::make_arg(hours_of(start.time)),
                        str::make_arg(minutes_of(start.time)), str::make_arg(seconds_of(start.time)),
                        str::make_arg(stop.month), str::make_arg(clamp_week(stop.week)),
                        str::make_arg(monday_first_weekday(stop.weekday)), str::make_arg(hours_of(stop.time)),
                        str::make_arg(minutes_of(stop.time)), str::make_arg(seconds_of(stop.time)));
}

str spa_value(const timezone_entry& e, const rule_view& start, const rule_view& stop)
{
    if (e.dst_offset == 0) return str();
    if (start.day >= 1) {
        return str::sprintf("start=%d/%d/0/%d:%d;end=%d/%d/0/%d:%d;save=%d", str::make_arg(start.month),
                            str::make_arg(start.day), str::make_arg(hours_of(start.time)),
                            str::make_arg(minutes_of(start.time)), str::make_arg(stop.month),
                            str::make_arg(stop.day), str::make_arg(hours_of(stop.time)),
                            str::make_arg(minutes_of(stop.time)), str::make_arg(hours_of(e.dst_offset)));
    }
    return str::sprintf("start=%d/%d/%d/%d:%d;end=%d/%d/%d/%d:%d;save=%d", str::make_arg(start.month),
                        str::make_arg(start.week > 5 ? -1 : start.week),
                        str::make_arg(monday_first_weekday(start.weekday)), str::make_arg(hours_of(start.time)),
                        str::make_arg(minutes_of(start.time)), str::make_arg(stop.month),
                        str::make_arg(stop.week > 5 ? -1 : stop.week),
                        str::make_arg(monday_first_weekday(stop.weekday)), str::make_arg(hours_of(stop.time)),
                        str::make_arg(minutes_of(stop.time)), str::make_arg(hours_of(e.dst_offset)));
}

// "+5:30", "-5", "0".
str yealink_zone(int offset)
{
    if (offset == 0) return str("0");
    const int magnitude = offset < 0 ? -offset : offset;
    const str sign(offset < 0 ? "-" : "+");
    const int minutes = minutes_of(magnitude);
    if (minutes != 0)
        return str::sprintf("%s%d:%02d", str::make_arg(sign), str::make_arg(hours_of(magnitude)),
                            str::make_arg(minutes));
    return str::sprintf("%s%d", str::make_arg(sign), str::make_arg(hours_of(magnitude)));
}

// The fixed-date rule uses month/day/hour, the weekday rule month/week/weekday/hour;
// which one is told by the start rule for both.
str yealink_rule(const rule_view& r, bool fixed)
{
    if (fixed)
        return str::sprintf("%d/%d/%d", str::make_arg(r.month), str::make_arg(r.day), str::make_arg(hours_of(r.time)));
    return str::sprintf("%d/%d/%d/%d", str::make_arg(r.month), str::make_arg(r.week),
                        str::make_arg(monday_first_weekday(r.weekday)), str::make_arg(hours_of(r.time)));
}

str ntp_address(const str& phone_address)
{
    const str port = ctrl_read_registry(setting::ip_ntp_port).trim(whitespace_str);
    if (!port.is_number()) return ctrl_read_registry(setting::ntp_host);
    const str local = get_ip_adr(phone_address);
    if (port.to_int() == 123) return ip_to_text(local, false);
    return str::sprintf("%s:%s", str::make_arg(ip_to_text(local, true)), str::make_arg(port));
}

bool whole_parameter(const str& p, const timezone_entry& e, const str& phone_address, str& value)
{
    const int g = e.gmt_offset;
    const int magnitude = g < 0 ? -g : g;
    const rule_view start{e.dst_start_month, e.dst_start_day, e.dst_start_day_of_week, e.dst_start_week_of_month,
                          e.dst_start_time};
    const rule_view stop{e.dst_stop_month, e.dst_stop_day, e.dst_stop_day_of_week, e.dst_stop_week_of_month,
                         e.dst_stop_time};
    static const str start_prefix("dst-start-");
    static const str stop_prefix("dst-stop-");
    if (p.leftstr(start_prefix.length()) == start_prefix)
        return rule_parameter(p.midstr(start_prefix.length()), start, value);
    if (p.leftstr(stop_prefix.length()) == stop_prefix)
        return rule_parameter(p.midstr(stop_prefix.length()), stop, value);

    if (p == "ntp-adr") {
        value = ntp_address(phone_address);
    } else if (p == "gmt-offset") {
        value = number(g);
    } else if (p == "gmt-hourminute") {
        value = str::sprintf("%s%d:%s", str::make_arg(str(g < 0 ? "-" : "")), str::make_arg(hours_of(magnitude)),
                             str::make_arg(two_digits(minutes_of(magnitude))));
    } else if (p == "gmt-string") {
        value = str::sprintf("GMT%s%s:%s", str::make_arg(str(g < 0 ? "-" : "+")),
                             str::make_arg(two_digits(hours_of(magnitude))),
                             str::make_arg(two_digits(minutes_of(magnitude))));
    } else if (p == "dst-fixed") {
        value = str(start.day >= 1 ? "1" : "0");
    } else if (p == "dst-offset") {
        value = number(e.dst_offset);
    } else if (p == "dst-kvir" || p == "dst-zentu") {
        value = kvir_value(e, start, stop);
    } else if (p == "dst-spa") {
        value = spa_value(e, start, stop);
    } else if (p == "dst-yealink-time-zone") {
        value = yealink_zone(g);
    } else if (p == "dst-yealink-time-type") {
        value = str(start.day <= 0 ? "1" : "0");
    } else if (p == "dst-yealink-start-time") {
        value = yealink_rule(start, start.day >= 1);
    } else if (p == "dst-yealink-stop-time") {
        value = yealink_rule(stop, start.day >= 1);
    } else if (p == "dst-yealink-offset") {
        value = number(e.dst_offset / 60);
    } else {
        return false;
    }
    return true;
}

// "enum DEFAULT zone=value ...": the value of the first pair naming the zone
// (ASCII case ignored), else DEFAULT; form-encoded.
str enum_value(const str& parameter, const str& zone)
{
    for (int i = 2;; i++) {
        const str pair = parameter.word(i, space_str);
        if (pair.empty()) break;
        const int equals = pair.find("=");
        if (equals < 0) continue;
        if (pair.leftstr(equals).equals_nocase(zone)) return form_to_lines(pair.midstr(equals + 1));
    }
    return form_to_lines(parameter.word(1, space_str));
}

bool first_word_parameter(const str& p, const str& parameter, const str& zone, const timezone_entry& e, str& value)
{
    const str first = p.word(0, space_str);
    if (first == "dst-enable") {
        if (e.dst_offset == 0) {
            value = str("0");
        } else {
            value = p.word(1, space_str);
            if (value.empty()) value = str("1");
        }
    } else if (first == "gmt-hour") {
        value = number(hours_of(e.gmt_offset) + p.word(1, space_str).to_int());
    } else if (first == "gmt-hour-m3") {
        int index = menu_offset_unknown;
        for (int i = 0; i < int(sizeof(menu_offsets) / sizeof(menu_offsets[0])); i++) {
            if (menu_offsets[i] == e.gmt_offset) {
                index = i;
                break;
            }
        }
        value = number(index);
    } else if (first == "enum") {
        value = enum_value(parameter, zone);
    } else {
        return false;
    }
    return true;
}

}  // namespace

str get_parameter(const str& zone, const str& parameter, const str& phone_address)
{
    timezone_entry entry;
    {
        mutex_guard guard(timezone_mutex);
        auto it = timezone_table.find(zone);
        if (it == timezone_table.end()) return str();
        // The day-string cache is left behind: no parameter reads it.
        const timezone_entry& stored = it->second;
        entry.index = stored.index;
        entry.gmt_offset = stored.gmt_offset;
        entry.dst_offset = stored.dst_offset;
        entry.dst_start_month = stored.dst_start_month;
        entry.dst_start_day = stored.dst_start_day;
        entry.dst_start_day_of_week = stored.dst_start_day_of_week;
        entry.dst_start_week_of_month = stored.dst_start_week_of_month;
        entry.dst_start_time = stored.dst_start_time;
        entry.dst_stop_month = stored.dst_stop_month;
        entry.dst_stop_day = stored.dst_stop_day;
        entry.dst_stop_day_of_week = stored.dst_stop_day_of_week;
        entry.dst_stop_week_of_month = stored.dst_stop_week_of_month;
        entry.dst_stop_time = stored.dst_stop_time;
        entry.extras = stored.extras;
    }

    const str p = parameter.to_lower();
    str value;
    if (whole_parameter(p, entry, phone_address, value)) return value;
    if (first_word_parameter(p, parameter, zone, entry, value)) return value;
    auto extra = entry.extras.find(p);
    return extra == entry.extras.end() ? str() : extra->second;
}
