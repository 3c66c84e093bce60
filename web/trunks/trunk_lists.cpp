// The three trunk lists of the administration pages.
#include "web/trunks/trunk_lists.h"

#include <map>

#include "core/string/html_text.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "runtime/locale/language.h"
#include "runtime/settings/settings.h"
#include "web/pages/dial_plan_pages.h"
#include "web/pages/table_rows.h"
#include "web/server/dictionary.h"
#include "web/server/session.h"

namespace {

str column(int id, trunks_col c) REQUIRES(ctrl_run_mutex)
{
    return trunks.get(id, c);
}

bool is_disabled(int id) REQUIRES(ctrl_run_mutex)
{
    return column(id, trunks_col::dis) == "true";
}

str translated_or(const str& file, const char* entry, const str& language, const char* fallback)
{
    const str text = translate(file, str(entry), language);
    return text.empty() ? str(fallback) : text;
}

// Disabled, the registration state of a "register" trunk (its minor text
// in parentheses), or enabled.
str status_text(int id, const str& language) REQUIRES(ctrl_run_mutex)
{
    if (is_disabled(id)) return translated_or(str(), "disabled", language, "Disabled");
    if (column(id, trunks_col::type) == "register") {
        str status = column(id, trunks_col::status);
        const str minor = column(id, trunks_col::minor_);
        if (!minor.empty()) status += str(" (") + minor + ")";
        return status;
    }
    return translated_or(str(), "enabled", language, "Enabled");
}

str direction_text(int id, const str& page_name, const str& language) REQUIRES(ctrl_run_mutex)
{
    const str dir = column(id, trunks_col::dir);
    const char* entry = dir == "i" ? "inbound" : dir == "o" ? "outbound" : "dom_trunks.htm#both";
    return translate_logged(page_name, str(entry), language);
}

str cell(const char* css_class, const str& text)
{
    return str("<td class=\"") + css_class + "\">" + html_escape(text) + "</td>";
}

// "name (id)", escaped.
str name_and_id(int id) REQUIRES(ctrl_run_mutex)
{
    return str::sprintf("%s (%d)", str::make_arg(html_escape(column(id, trunks_col::name))), str::make_arg(id));
}

str link_start(const str& link_page, int id)
{
    return str::sprintf("<a href=\"%s?trunk=%d\">", str::make_arg(html_escape(link_page)), str::make_arg(id));
}

}  // namespace

str trunk_table_html(const session& web_session, int domain, const str& page_name, const str& link_page, bool links)
{
    const bool checkboxes = session::is_admin(web_session.type) || ctrl_read_registry(setting::ac_dom_admin) != "false";
    const str language = get_domain_web_language(domain);
    row_map rows;
    for (int id : trunks.select(trunks_col::domain, str(domain, 1))) {
        const str yes = translate(str(), str("yes"), language);
        const str no = translate(str(), str("no"), language);
        const bool disabled = is_disabled(id);
        const str type = column(id, trunks_col::type);
        str html;
        if (checkboxes)
            html += str::sprintf("<td><input type=\"checkbox\" name=%s_%d id=%d/></td>",
                                 str::make_arg(html_escape(type)), str::make_arg(id), str::make_arg(id));
        html += "<td class=\"name\">";
        if (disabled) html += "<strike>";
        if (links) html += link_start(link_page, id);
        html += name_and_id(id);
        if (links) html += "</a>";
        if (disabled) html += "</strike>";
        html += "</td>";
        html += cell("account", column(id, trunks_col::reg_account));
        html += cell("proxy", column(id, trunks_col::outbound_proxy));
        html += str::sprintf("<td status=\"status\">%s</td>", str::make_arg(html_escape(status_text(id, language))));
        html += "<td class=\"action\" align=center>";
        if (type == "register")
            html += str::sprintf("<a href=\"%s?trunkreg=%d\">REGISTER</a>", str::make_arg(html_escape(page_name)),
                                 str::make_arg(id));
        else if (type == "wrtc")
            html += str::sprintf("<a href=\"dom_gencode.htm?trunk=%d\">GENERATE</a>", str::make_arg(id));
        html += "</td>";
        html += cell("type", translate_logged(page_name, str("dom_trunks.htm#") + type, language));
        html += cell("dir", direction_text(id, page_name, language));
        html += cell("ani", column(id, trunks_col::remote_party));
        html += cell("global", column(id, trunks_col::global) == "true" ? yes : no);
        html += cell("send", column(id, trunks_col::dial_extension));
        html += cell("codec", column(id, trunks_col::codecs).empty() ? no : yes);
        // Of two trunks of one name the later row wins.
        rows[column(id, trunks_col::name)] = html;
    }
    return html_table_rows(rows, true, false);
}

str trunk_summary_html(const str& link_page, bool links)
{
    const str language = get_system_web_language();
    row_map rows;
    for (int id : trunks.select()) {
        str html("<td>");
        if (is_disabled(id)) {
            html += str("<strike>") + name_and_id(id) + "</strike>";
        } else {
            if (links) html += link_start(link_page, id);
            html += name_and_id(id);
            if (links) html += "</a>";
        }
        html += "</td>";
        for (trunks_col c : {trunks_col::reg_account, trunks_col::outbound_proxy, trunks_col::remote_party})
            html += str("<td>") + html_escape(column(id, c)) + "</td>";
        html += str("<td>") + html_escape(status_text(id, language)) + "</td>";
        rows[column(id, trunks_col::name)] = html;
    }
    return html_table_rows(rows, true, false);
}

str list_domain_trunks(const str& domain, const str& pattern)
{
    row_map rows;
    for (int id : trunks.select(trunks_col::domain, domain)) {
        const str name = column(id, trunks_col::name);
        // The pattern may put the name into an element or an attribute.
        rows[name] = replace_dollar_args(pattern, str(id, 1), html_escape(name));
    }
    return html_table_rows(rows, true, false);
}
