// The booking pages' select box and list. The list is where bookings that
// ended more than conf_expiry seconds ago leave "schedules": nothing else
// removes them by itself.
#include "pbx/conference/conference_lists.h"

#include <map>
#include <tuple>

#include "core/string/file_helpers.h"
#include "core/string/html_text.h"
#include "core/text/post_control.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/call_rows.h"
#include "pbx/conference/conference_bookings.h"
#include "pbx/conference/conference_invitations.h"
#include "runtime/locale/date_text.h"
#include "runtime/log/log.h"
#include "runtime/settings/setting_list.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/boundary.h"

conference_list_duties conference_list_hooks;
VANTREL_BOUNDARY(conference_list_hooks, translate_or_empty)

namespace {

bool is_moderator(int schedule, int account) REQUIRES(ctrl_run_mutex)
{
    return account > 0 && schedules.exists(schedule) && schedules.get(schedule, schedules_col::moderator) == str(account, 1);
}

str dictionary_text(const str& file, const str& entry, const str& language)
{
    if (entry.empty() || !conference_list_hooks.translate_or_empty) return str();
    return conference_list_hooks.translate_or_empty(file, entry, language);
}

// "month/day/year hh:mm:ss" of the local time in the zone.
str list_date(int64_t seconds, const str& zone)
{
    // The local time comes as "year month day hh:mm:ss weekday".
    const str local = format_local_time(seconds, zone);
    const str space(" ");
    return local.word(1, space) + "/" + local.word(2, space) + "/" + local.word(0, space) + " " +
           local.word(3, space);
}

}  // namespace

str conference_select_html(int account, const str& element_name, const str& empty_text)
{
    const str element = html_escape(element_name);
    str html = str::sprintf("<select id=\"%s\" name=\"%s\" class=\"cCombo\">", str::make_arg(element),
                            str::make_arg(element)) +
               crlf_str;
    const str domain_text(account_domain(account), 1);
    bool offered = false;
    for (int room : select_accounts(users_col::domain, domain_text, users_col::type, str("conferences"))) {
        if (get_conference_value(room, conferences_col::type) != "scheduled") continue;
        const str name = account_name(room);
        const str title = get_conference_value(room, conferences_col::name);
        const str label = title.empty() ? html_escape(name)
                                        : str::sprintf("%s (%s)", str::make_arg(html_escape(title)),
                                                       str::make_arg(html_escape(name)));
        html += str::sprintf("<option value=\"%s\">%s</option>", str::make_arg(html_escape(name)),
                             str::make_arg(label)) +
                crlf_str;
        offered = true;
    }
    if (!offered)
        html += str::sprintf("<option value=\"-\">%s</option>", str::make_arg(html_escape(empty_text))) + crlf_str;
    return html + "</select>" + crlf_str;
}

str conference_list_html(const str& page_path, const str& account_text, const str& token, const str& delete_label)
{
    const int account = account_text.to_int();
    const str zone = get_user_timezone(account);
    const str language = account_domain_language(account);
    const str page_file = page_path.field(0, '?').trim_left('/');
    const str page = html_escape(page_file);
    const int64_t now = int64_t(call_wall_clock().get_time());
    const int64_t cutoff = now - int64_t(registry_value(setting::conf_expiry).to_int());

    // Start, room name and row id: bookings that start together in the same
    // room are each shown, in the order they were made.
    std::map<std::tuple<str, str, int>, str> rows;
    for (int schedule : schedules.select(schedules_col::moderator, account_text)) {
        const str start = schedules.get(schedule, schedules_col::start);
        const bool recorded = schedules.get(schedule, schedules_col::record) == "true";
        if (!start.empty() && !recorded && int64_t(schedules.get(schedule, schedules_col::end).to_unsigned()) < cutoff) {
            log_add_with_domain(log_category::APP, 6, account_domain(account),
                                str::sprintf("Deleting expired conference %s",
                                             str::make_arg(schedules.get(schedule, schedules_col::name))));
            delete_scheduled_conference(schedule);
            continue;
        }
        const str room = account_name(schedules.get(schedule, schedules_col::id).to_int());
        const str id(schedule, 1);
        // The player and the download name the booking, never the file: the
        // server finds the recording again for the moderator only.
        const str player =
            booking_recording_for(schedule, account).empty()
                ? str()
                : str::sprintf("<audio controls preload=\"none\"><source src=\"playback.wav?conf=%s\" "
                               "type=\"audio/wav\"></audio> <a class=\"download\" id=\"load_conf_%s\" "
                               "href=\"%s?load_conf=%s\" download=\"conference%s.wav\">Download</a>",
                               str::make_arg(id), str::make_arg(id), str::make_arg(page), str::make_arg(id),
                               str::make_arg(id));
        // The deletion posts with the token; the calendar entry is a download
        // that changes nothing, so a link fetches it.
        const str links =
            str(" ") +
            post_control_html(page_file, token, {{str("delete_conf"), id}},
                              {.image = "img/delete.gif", .label = "Delete", .confirm = "confirm_delete",
                               .text = delete_label}) +
            str::sprintf(" <a href=\"%s?sched_conf=%s\"><img src=\"img/calendar.gif\"></a>", str::make_arg(page),
                         str::make_arg(id)) +
            player +
            str::sprintf(" <img src=\"img/down_arrow.png\" onclick=\"return show_details('conf_%s');\" />",
                         str::make_arg(id));
        const str markers = str(recorded ? " (R)" : "") +
                            (schedules.get(schedule, schedules_col::initiate_call) == "true" ? " (A)" : "");
        str html = str::sprintf(
                       "<tr><td>%s%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>",
                       str::make_arg(html_escape(schedules.get(schedule, schedules_col::name))), str::make_arg(markers),
                       str::make_arg(start.empty() ? str() : list_date(int64_t(start.to_unsigned()), zone)),
                       str::make_arg(html_escape(room)),
                       str::make_arg(html_escape(schedules.get(schedule, schedules_col::mpin))),
                       str::make_arg(html_escape(schedules.get(schedule, schedules_col::upin))), str::make_arg(links)) +
                   crlf_str;
        html += str::sprintf("<tr id=conf_%s style=\"display:none\"><td colspan=\"3\">%s</td>"
                             "<td colspan=\"3\">%s</td></tr>",
                             str::make_arg(id),
                             str::make_arg(html_escape(dictionary_text(
                                 page_file, schedules.get(schedule, schedules_col::mod_enter), language))),
                             str::make_arg(html_escape(dictionary_text(
                                 page_file, schedules.get(schedule, schedules_col::mod_exit), language)))) +
                crlf_str;
        rows[{start, room, schedule}] = html;
    }
    str out;
    for (const auto& [key, html] : rows) out += html + crlf_str;
    return out;
}

bool delete_conference_for(int account, int schedule)
{
    if (!is_moderator(schedule, account)) {
        log_add_with_domain(log_category::APP, 2, account_domain(account),
                            str("Cannot delete conference because ID does not match moderator ID"));
        return false;
    }
    delete_scheduled_conference(schedule);
    return true;
}

str conference_calendar_for(int account, int schedule)
{
    return is_moderator(schedule, account) ? conference_icalendar(schedule) : str();
}

str booking_recording_for(int schedule, int account)
{
    if (!is_moderator(schedule, account)) return str();
    const str file = booking_recording_file(schedule);
    if (file.empty() || !file_exists(file) || file_size(file) <= 0) return str();
    return file;
}
