// The zone choice lists of web pages and the REST interface. Every zone name,
// dictionary text and field name placed into HTML is HTML-escaped and every
// one placed into JSON is JSON-escaped: zone names come from a file that
// administrators may replace.
#include "web/pages/timezone_options.h"

#include <list>
#include <map>

#include "core/string/str.h"
#include "core/text/string_list.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/timezone.h"
#include "runtime/locale/timezone_table.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "web/server/dictionary.h"
#include "web/server/session.h"

atimestamp (*timezone_list_clock)() = atimestamp::now;

namespace {

// The current value of a field: the setting of that name, else the
// session's field.
str current_value(session& web_session, const str& field)
{
    const std::optional<setting> which = setting_named(field);
    if (!which) {
        const auto found = web_session.variables.find(field);
        return found == web_session.variables.end() ? str() : found->second;
    }
    return ctrl_read_registry(*which);
}

str two_digits(int value)
{
    return str(value, 2);
}

// "2/26 10:11": month and day, hour and minute of the zone's local time now.
str local_time_text(int64_t now, const str& zone) REQUIRES(timezone_mutex)
{
    const time_date_struct t = get_localtime_nolock(now, zone);
    return str::sprintf("%d/%d %s:%s", str::make_arg(t.month), str::make_arg(t.day),
                        str::make_arg(two_digits(t.hour)), str::make_arg(two_digits(t.minute)));
}

str display_text(const str& zone, const str& language, int64_t now) REQUIRES(timezone_mutex)
{
    return str::sprintf("%s - %s", str::make_arg(translate(timezone_dict, zone, language)),
                        str::make_arg(local_time_text(now, zone)));
}

int64_t clock_seconds()
{
    return static_cast<int64_t>(timezone_list_clock().get_ticks() / 1000);
}

}  // namespace

str get_timezone_options(session& web_session, const str& field, const str& empty_label, const str& language)
{
    const str current = current_value(web_session, field);
    str result = str::sprintf("<select id=\"%m\" name=\"%m\" class=\"cCombo\">", str::make_arg(field),
                              str::make_arg(field));
    if (!empty_label.empty()) {
        result += str::sprintf("<option value=\"\">%m</option>\r\n",
                               str::make_arg(translate(timezone_dict, empty_label, language)));
    }
    std::map<int, str> lines;
    {
        mutex_guard guard(timezone_mutex);
        const int64_t now = clock_seconds();
        for (const auto& [zone, entry] : timezone_table) {
            const str selected(zone == current ? " selected=\"selected\"" : "");
            lines[entry.index] = str::sprintf("<option value=\"%m\"%s>%m</option>\r\n", str::make_arg(zone),
                                              str::make_arg(selected),
                                              str::make_arg(display_text(zone, language, now)));
        }
    }
    for (const auto& [index, line] : lines) result += line;
    result += "</select>";
    return result;
}

str get_json_timezone_options(session& web_session, const str& field, const str& empty_label,
                              const str& language)
{
    const str current = current_value(web_session, field);
    str result = str::sprintf("{ \"name\":%j, \"value\":\"\", \"selected\":%j }",
                              str::make_arg(translate(timezone_dict, empty_label, language)),
                              str::make_arg(empty_label.empty() ? true_str : false_str));
    mutex_guard guard(timezone_mutex);
    const int64_t now = clock_seconds();
    for (const auto& [zone, entry] : timezone_table) {
        if (!result.empty()) result += ',';
        result += str::sprintf("{ \"name\":%j, \"value\":%j, \"selected\":%j }",
                               str::make_arg(display_text(zone, language, now)), str::make_arg(zone),
                               str::make_arg(zone == current ? true_str : false_str));
    }
    return result;
}

str get_timezone_list()
{
    std::list<str> names;
    {
        mutex_guard guard(timezone_mutex);
        for (const auto& entry : timezone_table) names.push_back(str::sprintf("%j", str::make_arg(entry.first)));
    }
    return str::sprintf("[%s]", str::make_arg(join_list(names, ',')));
}
