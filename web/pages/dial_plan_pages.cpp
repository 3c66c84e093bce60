// See dial_plan_pages.h.
#include "web/pages/dial_plan_pages.h"

#include "core/string/html_text.h"
#include "core/text/csv_fields.h"
#include "core/text/post_control.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/domain_rows.h"
#include "web/pages/table_rows.h"
#include "web/server/dictionary.h"

namespace {

str column(int row, dial_plan_entry_col c) REQUIRES(ctrl_run_mutex)
{
    return dial_plan_entry.get(row, c);
}

// The field's accessible name as an attribute with its leading blank;
// nothing without a text.
str aria_label(const str& text)
{
    return text.empty() ? str() : str::sprintf(" aria-label=\"%s\"", str::make_arg(html_escape(text)));
}

void file_rows(std::multimap<int, str>& rows, const str& preference, const str& row)
{
    // Equal keys keep the order they were filed in.
    rows.emplace(preference.to_int(), row);
}

}  // namespace

str replace_dollar_args(const str& text, const str& first, const str& second)
{
    str result;
    int i = 0;
    const int n = text.length();
    while (i < n) {
        if (text[i] != '$') {
            result += text[i++];
            continue;
        }
        if (i + 1 < n) {
            const char next = text[i + 1];
            if (next == '$') result += '$';
            else if (next == '1') result += first;
            else if (next == '2') result += second;
        }
        i += 2;
    }
    return result;
}

str dial_plan_rows_html(const str& domain, const str& link_target)
{
    row_map rows;
    for (int plan : dial_plan.select(dial_plan_col::domain, domain)) {
        const str name = dial_plan.get(plan, dial_plan_col::name);
        rows[name] = str::sprintf(
            "<td><input type=\"checkbox\" name=dialplan_%d /></td><td><a href=\"%s?dialplan=%d\">%s</a></td>",
            str::make_arg(plan), str::make_arg(link_target), str::make_arg(plan), str::make_arg(text_to_html(name)));
    }
    return html_table_rows(rows, true, false);
}

str dial_plan_links(const str& domain, const str& pattern)
{
    row_map rows;
    for (int plan : dial_plan.select(dial_plan_col::domain, domain)) {
        const str name = dial_plan.get(plan, dial_plan_col::name);
        rows[name] = replace_dollar_args(pattern, str(plan, 1), html_escape(name));
    }
    return html_table_rows(rows, true, false);
}

void domain_trunk_ids(int domain, std::set<int>& ids)
{
    for (int trunk : trunks.select(trunks_col::domain, str(domain, 1)))
        if (trunks.get(trunk, trunks_col::dis) != "true") ids.insert(trunk);
    for (int trunk : trunks.select(trunks_col::global, str("true")))
        if (trunks.get(trunk, trunks_col::dis) != "true") ids.insert(trunk);
}

str dial_plan_entry_row_html(int domain, const dial_plan_entry_fields& entry, const dial_plan_labels& labels,
                             const std::map<int, str>& trunk_choices, const std::map<int, str>& service_flag_choices,
                             const str& page)
{
    const str& n = entry.index;
    str html = str::sprintf("<td><input type=\"hidden\" name=dpz%s value=%s>", str::make_arg(n),
                            str::make_arg(html_escape(entry.row)));
    html += html_input(str("dpa") + n, entry.preference, 25, labels.preference) + "</td>";

    html += str::sprintf("<td><select name=\"dpb%s\"%s>", str::make_arg(n), str::make_arg(aria_label(labels.trunk)));
    bool known = false;
    for (const auto& [id, name] : trunk_choices) {
        const str value(id, 1);
        known = known || value == entry.trunk;
        html += html_option(value, name, entry.trunk);
    }
    const std::pair<const char*, const str*> marks[] = {
        {"-", &labels.not_allowed}, {"+", &labels.extension}, {"*", &labels.loopback}};
    for (const auto& [mark, label] : marks) {
        known = known || entry.trunk == mark;
        html += html_option(str(mark), *label, entry.trunk);
    }
    // A trunk the domain may no longer use stays visible as chosen, so that
    // saving the row does not silently move the entry to the first trunk.
    if (!known) html += html_option(entry.trunk, labels.none, entry.trunk);
    html += "</select>\r\n</td>";

    const char* checked = " checked=\"checked\"";
    html += str::sprintf("<td><input type=\"checkbox\" name=\"dpe%s\" id=\"dpe%s\" onclick=\"click_cmc(%s)\"%S%s></td>",
                         str::make_arg(n), str::make_arg(n), str::make_arg(n),
                         str::make_arg(entry.cmc == "c" ? checked : ""), str::make_arg(aria_label(labels.client_code)));
    html += str::sprintf("<td><input type=\"checkbox\" name=\"dpf%s\" id=\"dpf%s\" onclick=\"click_pin(%s)\"%S%s></td>",
                         str::make_arg(n), str::make_arg(n), str::make_arg(n),
                         str::make_arg(entry.cmc == "p" ? checked : ""), str::make_arg(aria_label(labels.pin)));
    html += str("<td>") + html_input(str("dpc") + n, entry.pattern, 0, labels.pattern) + "</td>";
    html += str("<td>") + html_input(str("dpd") + n, entry.replacement, 0, labels.replacement) + "</td>";

    html += str::sprintf("<td><select name=\"dpg%s\"%s>", str::make_arg(n),
                         str::make_arg(aria_label(labels.service_flag)));
    for (const auto& [id, display] : service_flag_choices) {
        const str value(id, 1);
        html += str::sprintf(value == entry.sf ? "<option value=\"%s\" selected=\"selected\">%s</option>"
                                               : "<option value=\"%s\">%s</option>",
                             str::make_arg(value), str::make_arg(text_to_html(display)));
    }
    html += "</select></td>";

    const str language = get_domain_web_language(domain);
    const str enabled = text_to_html(translate(str(), str("enabled"), language));
    const str disabled = text_to_html(translate(str(), str("disabled"), language));
    html += str::sprintf("<td><select name=\"dph%s\"%s>", str::make_arg(n), str::make_arg(aria_label(labels.state)));
    if (entry.dis == "true")
        html += str::sprintf("<option value=\"true\" selected=\"selected\">%s</option><option value=\"false\">%s</option>",
                             str::make_arg(disabled), str::make_arg(enabled));
    else
        html += str::sprintf("<option value=\"false\" selected=\"selected\">%s</option><option value=\"true\">%s</option>",
                             str::make_arg(enabled), str::make_arg(disabled));
    html += "</select></td>";

    if (page.empty()) return html + "<td></td>";
    // The row sits inside the plan's save form: the delete button posts a
    // form of its own through the page's script.
    return html + str::sprintf("<td align=center>%s</td>",
                               str::make_arg(post_control_button_html(page, {{str("dialentrydel"), entry.row}},
                                                                      {.image = "img/delete.gif", .label = "Delete",
                                                                       .confirm = "confirm_delete",
                                                                       .text = translate(str("button"), str("delete"),
                                                                                         language)})));
}

str dial_plan_entries_html(int domain, const str& plan, const dial_plan_labels& labels, const str& page)
{
    std::set<int> usable;
    domain_trunk_ids(domain, usable);
    std::map<int, str> trunk_choices;
    for (int trunk : usable)
        if (trunks.get(trunk, trunks_col::dir) != "i") trunk_choices[trunk] = trunks.get(trunk, trunks_col::name);

    std::map<int, str> service_flag_choices;
    for (int account : select_accounts(users_col::domain, str(domain, 1), users_col::type, str("srvflags"))) {
        const str display = srvflags.get(users.get(account, users_col::id).to_int(), srvflags_col::display);
        if (!display.empty()) service_flag_choices[account] = display;
    }
    service_flag_choices[0] = labels.none;

    std::multimap<int, str> rows;
    if (dial_plan_serves_domain(plan.to_int(), domain)) {
        int index = 0;
        for (int row : dial_plan_entry.select(dial_plan_entry_col::id, plan)) {
            dial_plan_entry_fields entry{str(row, 1),
                                         str(++index, 1),
                                         column(row, dial_plan_entry_col::preference),
                                         column(row, dial_plan_entry_col::trunk),
                                         column(row, dial_plan_entry_col::pattern),
                                         column(row, dial_plan_entry_col::replacement),
                                         column(row, dial_plan_entry_col::cmc),
                                         column(row, dial_plan_entry_col::dis),
                                         column(row, dial_plan_entry_col::sf)};
            file_rows(rows, entry.preference,
                      dial_plan_entry_row_html(domain, entry, labels, trunk_choices, service_flag_choices, page));
        }
    }
    // A new entry most often goes out through the domain's own trunk; an
    // empty choice would store an entry that routes nowhere.
    str first_trunk;
    for (const auto& [id, name] : trunk_choices) {
        if (trunks.get(id, trunks_col::domain) == str(domain, 1)) {
            first_trunk = str(id, 1);
            break;
        }
        if (first_trunk.empty()) first_trunk = str(id, 1);
    }
    const dial_plan_entry_fields blank{str("0"), str("0"), str("100"), first_trunk, str(), str(), str(), str("false"), str()};
    rows.emplace(0, dial_plan_entry_row_html(domain, blank, labels, trunk_choices, service_flag_choices, str()));

    str html;
    for (const auto& [preference, row] : rows) html += str("<tr>") + row + "</tr>\r\n";
    return html;
}

str dial_plan_csv(int domain, const str& plan)
{
    if (!dial_plan_serves_domain(plan.to_int(), domain)) return str();
    std::multimap<int, str> lines;
    for (int row : dial_plan_entry.select(dial_plan_entry_col::id, plan)) {
        const str stored = column(row, dial_plan_entry_col::trunk);
        const str trunk = stored.is_number() ? trunks.get(stored.to_int(), trunks_col::name) : stored;
        const str preference = column(row, dial_plan_entry_col::preference);
        // The preference is quoted like the other fields: a stray ";" typed
        // into it would otherwise shift every later column on import. The
        // text fills the page's edit box, so fields keep their "+" and "-"
        // as typed rather than a spreadsheet's formula mark.
        file_rows(lines, preference,
                  str::sprintf("%s;%s;%s;%s;%s;%s;%s\n", str::make_arg(csv_quote(preference, ';')),
                               str::make_arg(csv_quote(trunk, ';')),
                               str::make_arg(csv_quote(column(row, dial_plan_entry_col::cmc), ';')),
                               str::make_arg(csv_quote(column(row, dial_plan_entry_col::pattern), ';')),
                               str::make_arg(csv_quote(column(row, dial_plan_entry_col::replacement), ';')),
                               str::make_arg(csv_quote(column(row, dial_plan_entry_col::sf), ';')),
                               str::make_arg(csv_quote(column(row, dial_plan_entry_col::dis), ';'))));
    }
    str text;
    for (const auto& [preference, line] : lines) text += line;
    return js_quote_escape(text);
}

str html_input(const str& name, const str& value, int width, const str& label)
{
    // The value is what an administrator typed (a pattern may hold a
    // double quote); escaped, the browser still posts it back unchanged.
    const str style = width > 0 ? str::sprintf(" style=\"width:%dpx;\"", str::make_arg(width)) : str();
    return str::sprintf("<input name=\"%s\" value=\"%s\"%s%s>", str::make_arg(name), str::make_arg(html_escape(value)),
                        str::make_arg(style), str::make_arg(aria_label(label)));
}

str html_option(const str& value, const str& label, const str& current)
{
    return str::sprintf("<option value=\"%s\"%S>%s</option>\r\n", str::make_arg(html_escape(value)),
                        str::make_arg(value == current ? " selected=\"selected\"" : ""),
                        str::make_arg(text_to_html(label)));
}

str js_quote_escape(const str& text)
{
    str result;
    for (int i = 0; i < text.length(); i++) {
        const char c = text[i];
        if (c == '\r') continue;
        if (c == '<') result += "\\x3c";
        else if (c == '\n') result += "\\n";
        else {
            if (c == '\'' || c == '\\') result += '\\';
            result += c;
        }
    }
    return result;
}
