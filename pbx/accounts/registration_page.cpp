// The registrations table of the web pages: one row per live binding or
// subscription the account registered, expired ones removed on the way.
#include "pbx/accounts/registration_page.h"

#include <set>

#include "core/string/html_text.h"
#include "core/text/post_control.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/registration_accounting.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/mutex.h"

namespace {

str row_html(int row, const str& remaining, const str& link, const str& check_sync_title, const str& token)
    REQUIRES(ctrl_run_mutex)
{
    str event = registrations.get(row, registrations_col::event);
    if (event.empty()) event = str("REGISTER");
    const int registered = registrations.get(row, registrations_col::tuser).to_int();
    const str name = registered != 0 ? account_name(registered) : str();
    // A fixed address added on the account page has no source a REGISTER
    // came from: its contact is where the calls go.
    str address = registrations.get(row, registrations_col::adr);
    if (address.empty()) address = registrations.get(row, registrations_col::contact);
    str html = str::sprintf("<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td>",
                            str::make_arg(text_to_html(event)), str::make_arg(text_to_html(name)),
                            str::make_arg(text_to_html(address)),
                            str::make_arg(text_to_html(registrations.get(row, registrations_col::user_agent))),
                            str::make_arg(remaining));
    if (check_sync_title.empty()) return html + "</tr>\r\n";
    // Check-sync makes the phone act, so it posts with the token. The
    // button says in the page's words what it does, as its column does.
    return html + str::sprintf("<td>%s</td></tr>\r\n",
                               str::make_arg(post_control_html(link, token, {{str("checksync"), str(row, 1)}},
                                                               {.label = "check-sync", .text = check_sync_title})));
}

}  // namespace

str registrations_html(int account, const str& link, const str& address_title, const str& user_agent_title,
                       const str& remaining_title, const str& event_title, const str& account_title,
                       const str& check_sync_title, const str& token)
{
    ctrl_run_mutex.must_own();
    const std::set<int> rows = registrations.select(registrations_col::fuser, str(account, 1));
    if (rows.empty()) return str();
    str html("<table id=\"reg_table\"><TBODY>\r\n");
    const rtimestamp now = rtimestamp::now();
    bool header = false;
    for (int row : rows) {
        const str date = registrations.get(row, registrations_col::date);
        str remaining;
        if (!date.empty()) {
            // Rounded to whole seconds: a row with less than half a second
            // left would show 0, so it counts as gone.
            const int seconds = rtimestamp(date).seconds_since(now);
            if (seconds <= 0) {
                delete_registration(row);
                continue;
            }
            remaining = str(seconds, 1);
        }
        if (!header) {
            html += str::sprintf("<tr class=\"header5Text\"><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td>",
                                 str::make_arg(html_escape(event_title)), str::make_arg(html_escape(account_title)),
                                 str::make_arg(html_escape(address_title)), str::make_arg(html_escape(user_agent_title)),
                                 str::make_arg(html_escape(remaining_title)));
            html += check_sync_title.empty()
                        ? str("<td></td></tr>\r\n")
                        : str::sprintf("<td>%s</td></tr>\r\n", str::make_arg(html_escape(check_sync_title)));
            header = true;
        }
        html += row_html(row, remaining, link, check_sync_title, token);
    }
    return html + "</TBODY></table>\r\n";
}
