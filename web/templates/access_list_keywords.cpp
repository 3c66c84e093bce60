// The access list views; see access_list_keywords.h.
#include "web/templates/access_list_keywords.h"

#include <map>
#include <vector>

#include "core/string/html_text.h"
#include "core/text/post_control.h"
#include "core/text/string_list.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/date_text.h"
#include "runtime/locale/timezone.h"
#include "runtime/net/login_guard.h"
#include "runtime/settings/settings.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/session.h"
#include "web/templates/ssi_frame.h"

atimestamp (*access_list_clock)() = atimestamp::now;

namespace {

// "month/day/year hh:mm:ss" of a moment in the zone.
str expiry_text(int64_t when, const str& zone)
{
    // format_local_time: "year month day hh:mm:ss weekday".
    const std::vector<str> parts = split_blanks(format_local_time(when, zone));
    if (parts.size() < 4) return str("-");
    return str::sprintf("%s/%s/%s %s", str::make_arg(parts[1]), str::make_arg(parts[2]), str::make_arg(parts[0]),
                        str::make_arg(parts[3]));
}

// The whole seconds of a row time ("seconds.milliseconds").
int64_t row_seconds(const str& time)
{
    return atimestamp(time).get_time();
}

bool may_see_access_list(http_request& request) REQUIRES(ctrl_run_mutex)
{
    return session::is_admin(get_session(request.session_id).type);
}

}  // namespace

namespace {

// A listing the server made names the kind of attempt by its number; the
// page says which in its own words where it has them.
str reason_text(const str& page_name, const str& reason, const str& language)
{
    const str named = translate_or_empty(page_name, str("reason_") + reason, language);
    return named.empty() ? reason : named;
}

}  // namespace

str access_list_rows_html(const str& page_name, const str& language, const str& token)
{
    const int64_t lifetime = ctrl_read_registry(setting::blacklist_expires).to_int();
    const str zone = get_system_timezone();
    std::map<str, str> type_texts;
    std::map<str, str> rows;
    // The delete button's words are the dictionary's, in the page's language.
    const str delete_label = translate(page_name, str("button#delete"), language);
    for (const int id : accesslist.select()) {
        const str address = accesslist.get(id, accesslist_col::adr);
        const int mask = accesslist.get(id, accesslist_col::mask).to_int();
        const str type = accesslist.get(id, accesslist_col::type);
        const str reason = accesslist.get(id, accesslist_col::reason);
        const str comment = accesslist.get(id, accesslist_col::comment);
        const str expires = accesslist.get(id, accesslist_col::expires);

        const str expiry = expires.empty() ? str("-") : expiry_text(row_seconds(expires) + lifetime, zone);
        str remark;
        if (!comment.empty()) remark = str::sprintf(" [%s]", str::make_arg(html_escape(comment)));
        else if (!reason.empty())
            remark = str::sprintf(" (%s)", str::make_arg(html_escape(reason_text(page_name, reason, language))));
        str& type_text = type_texts[type];
        if (type_text.empty()) type_text = translate(page_name, type, language);

        const str cells = str::sprintf(
            "<td>%s/%d</td><td>%s%s</td><td>%s</td><td>%s</td>", str::make_arg(html_escape(address)),
            str::make_arg(mask), str::make_arg(html_escape(type_text)), str::make_arg(remark), str::make_arg(expiry),
            str::make_arg(post_control_html(page_name, token, {{str("da"), str(id, 1)}},
                                            {.image = "img/delete.gif", .label = delete_label.get_chars(),
                                             .confirm = "confirm_delete"})));
        rows[str::sprintf("%02d%s", str::make_arg(mask), str::make_arg(address))] = cells;
    }
    str html;
    for (const auto& [key, cells] : rows) html += str::sprintf("<tr>%s</tr>\r\n", str::make_arg(cells));
    return html;
}

str access_list_json()
{
    const int lifetime = ctrl_read_registry(setting::blacklist_expires).to_int();
    const atimestamp now = access_list_clock();
    str json("[");
    bool first = true;
    for (int id = accesslist.first(); id != 0; id = accesslist.next(id)) {
        if (!first) json += ",";
        first = false;
        json += str::sprintf("{\"id\":%d,\"adr\":%j,\"mask\":%d,\"type\":%j,\"reason\":%j,\"comment\":%j",
                             str::make_arg(id), str::make_arg(accesslist.get(id, accesslist_col::adr)),
                             str::make_arg(accesslist.get(id, accesslist_col::mask).to_int()),
                             str::make_arg(accesslist.get(id, accesslist_col::type)),
                             str::make_arg(accesslist.get(id, accesslist_col::reason)),
                             str::make_arg(accesslist.get(id, accesslist_col::comment)));
        const str expires = accesslist.get(id, accesslist_col::expires);
        if (!expires.empty()) {
            // A time ahead of the clock (the clock was set back) counts as
            // made just now rather than wrapping the unsigned difference.
            const atimestamp made(expires);
            const int remaining = lifetime - (made > now ? 0 : now.seconds_since(made));
            json += str::sprintf(",\"expires\":%d", str::make_arg(remaining));
        }
        json += "}";
    }
    json += "]";
    return json;
}

str login_hold_rows_html(const str& page_name, const str& language)
{
    const str account_text = translate(page_name, str("hold_account"), language);
    const str source_text = translate(page_name, str("hold_source"), language);
    str html;
    for (const login_hold& hold : login_holds())
        html += str::sprintf("<tr><td>%s</td><td>%s</td><td>%d</td></tr>\r\n",
                             str::make_arg(html_escape(hold.of_source ? source_text : account_text)),
                             str::make_arg(html_escape(hold.name)), str::make_arg(hold.seconds_left));
    return html;
}

int ssi_list_login_holds(http_request& request, const str&, const str& page_name)
{
    if (!may_see_access_list(request)) return ssi_fell_through;
    request.page_parts.push_back(login_hold_rows_html(page_name, get_session(request.session_id).variable("lang")));
    return 0;
}

int ssi_list_access(http_request& request, const str&, const str& page_name)
{
    if (!may_see_access_list(request)) return ssi_fell_through;
    const session& web_session = get_session(request.session_id);
    request.page_parts.push_back(
        access_list_rows_html(page_name, web_session.variable("lang"), web_session.variable("token")));
    return 0;
}

int ssi_json_access(http_request& request, const str&, const str&)
{
    if (!may_see_access_list(request)) return ssi_fell_through;
    request.page_parts.push_back(access_list_json());
    return 0;
}
