// The account pages' booking and outbound rows; see
// schedule_and_outbound_lists.h.
#include "web/pages/schedule_and_outbound_lists.h"

#include <cstdint>

#include "core/string/html_text.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "runtime/locale/date_text.h"
#include "runtime/locale/display_times.h"
#include "runtime/log/log.h"
#include "web/pages/system_lists.h"
#include "web/pages/table_rows.h"

namespace {

// "month/day/year hh:mm:ss" of whole seconds in the zone.
str booking_time(const str& seconds, const str& zone)
{
    // The local time comes as "year month day hh:mm:ss weekday".
    const str local = format_local_time(int64_t(seconds.to_unsigned()), zone);
    const str blank(" ");
    return local.word(1, blank) + "/" + local.word(2, blank) + "/" + local.word(0, blank) + " " +
           local.word(3, blank);
}

str moderator_text(const str& moderator) REQUIRES(ctrl_run_mutex)
{
    const int account = moderator.to_int();
    const int alias = account > 0 ? users.get(account, users_col::alias).to_int() : 0;
    return alias != 0 ? user_alias.get(alias, user_alias_col::display) : str("Unknown");
}

str cell(const str& text)
{
    return str("<td>") + text_to_html(text) + "</td>";
}

str state_text(const str& status, const outbound_state_words& words)
{
    const str& word = status.empty() ? words.pending : status == "Ok" ? words.answered
                                                    : status == "Error" ? words.failed
                                                                        : status;
    return word.empty() ? status : word;
}

}  // namespace

str conference_schedule_rows_html(int domain, int account)
{
    const str zone = get_domain_timezone(domain);
    row_map rows;
    for (int row : schedules.select(schedules_col::id, str(account, 1))) {
        const str start = schedules.get(row, schedules_col::start);
        // Names, the moderator's display and the service's texts are typed
        // by users: every cell is escaped.
        rows[start + str(row, 1)] =
            cell(schedules.get(row, schedules_col::name)) + cell(moderator_text(schedules.get(row, schedules_col::moderator))) +
            cell(booking_time(start, zone)) + cell(booking_time(schedules.get(row, schedules_col::end), zone)) +
            cell(schedules.get(row, schedules_col::status)) + cell(schedules.get(row, schedules_col::record));
    }
    return html_table_rows(rows, true, false);
}

str outbound_rows_html(const str& table_name, int account, int domain, const outbound_state_words& words)
{
    if (!is_page_table_name(table_name)) {
        if (log_wanted_with_domain(log_category::WEBSERVER, 2, 0))
            log_add_with_domain(log_category::WEBSERVER, 2, 0,
                                str::sprintf("Table %s does not exist", str::make_arg(table_name)));
        return str();
    }
    const str zone = get_domain_timezone(domain);
    const str language = get_domain_web_language(domain);
    row_map rows;
    for (int row : outbounds.select(outbounds_col::user, str(account, 1))) {
        const str time = outbounds.get(row, outbounds_col::time);
        const str time_text = time.empty() ? str() : format_date_time(time, zone, language, true, true);
        rows[str(row, 9)] = str::sprintf("<td><input type=\"checkbox\" name=ob_%d /></td>", str::make_arg(row)) +
                            cell(outbounds.get(row, outbounds_col::number)) + cell(state_text(outbounds.get(row, outbounds_col::status), words)) +
                            cell(time_text);
    }
    return html_table_rows(rows, true, false);
}
