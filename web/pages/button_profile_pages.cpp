// See button_profile_pages.h.
#include "web/pages/button_profile_pages.h"

#include <algorithm>

#include "core/string/html_text.h"
#include "core/text/csv_fields.h"
#include "core/text/post_control.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/accounts.h"
#include "web/pages/dial_plan_pages.h"
#include "web/pages/table_rows.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"

namespace {

const str& blank_set()
{
    static const str set(" ");
    return set;
}

// The text before the first "?", so that a link never carries the query
// of the page it was built on.
str without_query(const str& page)
{
    const int question = page.find(str("?"));
    return question < 0 ? page : page.leftstr(question);
}

// The account a key shows, from its type and target.
str key_user(int domain, const str& own_user, const str& type, const str& parameter) REQUIRES(ctrl_run_mutex)
{
    if (type == "dnd" || type == "redirect" || type == "cell") return str("0");
    if (type == "login") return own_user;
    return str(find_account(domain, parameter), 1);
}

// Numbered keys sort in numeric order up to five digits; longer numbers by
// their last five, other texts as they are.
str key_sort_key(const str& number)
{
    return number.is_number() ? (str("0000") + number).rightstr(5) : number;
}

}  // namespace

bool is_model_profile(const str& name)
{
    static const char* const models[] = {"kvir300", "kvir320", "kvir360", "kvir370", "kvir710",
                                         "kvir720", "kvir760", "kvir820", "kvir821", "kvir870"};
    return std::any_of(std::begin(models), std::end(models), [&](const char* model) { return name == model; });
}

str button_list_shown_name(const str& name, const str& language)
{
    const str entry = str("profile_") + name;
    str words = translate_or_empty(str("dom_extb.htm"), entry, language);
    if (words.empty()) words = translate_or_empty(str("dom_extb.htm"), entry, str("en"));
    return words.empty() ? name : words;
}

str button_list_rows_html(const std::map<str, str>& session_variables, const str& edit_page)
{
    const auto domain = session_variables.find(str("domain"));
    const auto filename = session_variables.find(str("filename"));
    if (domain == session_variables.end() || filename == session_variables.end()) {
        log_web(5, 0, str("Missing session variables"));
        return str();
    }
    const str edit = without_query(edit_page);
    // The page name comes from the request's path; the controls escape it,
    // so it cannot end the attribute it is placed in.
    const str own_page = without_query(filename->second).trim_left('/');
    const auto token = session_variables.find(str("token"));
    const str token_text = token == session_variables.end() ? str() : token->second;
    const auto chosen_language = session_variables.find(str("lang"));
    const str language = chosen_language == session_variables.end() ? str() : chosen_language->second;
    // The edit link has no built-in label as the posting controls have.
    str edit_label = translate(str("button"), str("edit"), language);
    if (edit_label.empty()) edit_label = str("Edit");
    const str copy_label = translate(str("button"), str("copy"), language);
    const str delete_label = translate(str("button"), str("delete"), language);
    row_map rows;
    for (int list : button_lists.select(button_lists_col::domain, domain->second)) {
        if (!button_lists.get(list, button_lists_col::user).empty()) continue;
        const str name = button_lists.get(list, button_lists_col::name);
        if (name.empty()) continue;
        rows[name] = str::sprintf(
            "<td>%s</td><td><a href=\"%s?button=%d\" title=\"%s\"><img src=\"img/edit.gif\" alt=\"%s\"></a> %s %s</td>",
            str::make_arg(text_to_html(button_list_shown_name(name, language))), str::make_arg(edit),
            str::make_arg(list), str::make_arg(html_escape(edit_label)), str::make_arg(html_escape(edit_label)),
            str::make_arg(post_control_html(own_page, token_text, {{str("bc"), str(list, 1)}},
                                            {.image = "img/copy.gif", .label = "Copy", .confirm = "confirm_copy",
                                             .text = copy_label})),
            str::make_arg(post_control_html(own_page, token_text, {{str("bd"), str(list, 1)}},
                                            {.image = "img/delete.gif", .label = "Delete", .confirm = "confirm_delete",
                                             .text = delete_label})));
    }
    return html_table_rows(rows, true, false);
}

str button_list_select_html(const str& domain, const str& selected, const str& name, const str& empty_text,
                            const str& unnamed_text, const str& automatic_text, const str& language)
{
    str html = str::sprintf("<select id=\"%s\" name=\"%s\" class=\"cCombo\">\r\n", str::make_arg(name),
                            str::make_arg(name));
    if (!empty_text.empty())
        html += str::sprintf("<option value=\"\">%s</option>\r\n", str::make_arg(text_to_html(empty_text)));
    const int chosen = selected.to_int();
    const char* mark = " selected=\"selected\"";
    html += str::sprintf("<option value=\"0\" %S>%s</option>\r\n", str::make_arg(chosen == 0 ? mark : ""),
                         str::make_arg(text_to_html(automatic_text)));
    for (int list : button_lists.select(button_lists_col::domain, domain)) {
        str label = button_lists.get(list, button_lists_col::name);
        if (label.empty()) {
            if (list != chosen) continue;
            label = unnamed_text;
        } else {
            label = button_list_shown_name(label, language);
        }
        html += str::sprintf("<option value=\"%d\"%S>%s</option>\r\n", str::make_arg(list),
                             str::make_arg(list == chosen ? mark : ""), str::make_arg(text_to_html(label)));
    }
    return html + "</select>";
}

str button_profile_csv(int domain, const str& profile)
{
    const int list = profile.to_int();
    if (list <= 0 || button_lists.get(list, button_lists_col::domain).to_int() != domain) return str();
    std::multimap<int, str> lines;
    for (int key : buttons.select(buttons_col::profile, str(list, 1))) {
        const str number = buttons.get(key, buttons_col::number);
        // The number is quoted like the others: the import splits at ";".
        lines.emplace(number.to_int(),
                      str::sprintf("%s;%s;%s;%s\n", str::make_arg(csv_sheet_field(number, ';')),
                                   str::make_arg(csv_sheet_field(buttons.get(key, buttons_col::type), ';')),
                                   str::make_arg(csv_sheet_field(buttons.get(key, buttons_col::parameter), ';')),
                                   str::make_arg(csv_sheet_field(buttons.get(key, buttons_col::label), ';'))));
    }
    str text;
    for (const auto& [number, line] : lines) text += line;
    return js_quote_escape(text);
}

str button_key_cells(const str& model_flag, int key, const str& number, const str& type, const str& parameter,
                     const str& label, const str& prefix, const std::list<str>& key_types)
{
    str options;
    for (const str& entry : key_types) {
        const str value = entry.word(0, blank_set());
        const int blank = entry.find(str(" "));
        const str text = blank < 0 ? str() : entry.midstr(blank + 1);
        options += str::sprintf("<option value=\"%s\"%S>%s</option>\r\n", str::make_arg(html_escape(value)),
                                str::make_arg(value == type ? " selected=\"selected\"" : ""),
                                str::make_arg(text_to_html(text)));
    }
    const str gap(' ', 32);
    str html = str::sprintf("<td style=\"%S\"><input type=\"text\" name=\"a%d\" value=\"%s\" class=\"cButtonName100\" "
                            "onblur=\"validate_name(this)\"></td>",
                            str::make_arg(model_flag == "true" ? "display:none;" : ""), str::make_arg(key),
                            str::make_arg(html_escape(number)));
    html += gap + str::sprintf("<td id=\"x%d\"><select name=\"b%d\" id=\"b%d\" onChange=\"Combo1Change(this.value, "
                               "this.id)\" class=\"cCombo\">%s</select></td>",
                               str::make_arg(key), str::make_arg(key), str::make_arg(key), str::make_arg(options));
    html += gap + str::sprintf("<td id=\"y%d\"><input name=\"c%d\" id=\"c%d\" value=\"%s\" class=\"cText100\"></td>",
                               str::make_arg(key), str::make_arg(key), str::make_arg(key),
                               str::make_arg(html_escape(parameter)));
    html += gap + str::sprintf("<td><input name=\"l%d\" value=\"%s\" class=\"cText100\"></td>", str::make_arg(key),
                               str::make_arg(html_escape(label)));
    html += gap + str::sprintf("<td><input name=\"p%d\" value=\"%s\" class=\"cText100\"></td>", str::make_arg(key),
                               str::make_arg(html_escape(prefix)));
    html += gap + str::sprintf("<td style='display:none;'><input name=\"d%d\" id=\"d%d\" value=\"%s\" "
                               "class=\"cText100\"></td>",
                               str::make_arg(key), str::make_arg(key), str::make_arg(html_escape(parameter)));
    return html;
}

str button_profile_page(int domain, const str& profile, const std::list<str>& key_types)
{
    const int list = profile.to_int();
    const int owner = list > 0 ? button_lists.get(list, button_lists_col::domain).to_int() : 0;
    const str name = owner != 0 ? button_lists.get(list, button_lists_col::name) : str();
    str model_flag;
    row_map rows;
    if (owner != 0 && owner == domain) {
        const str own_user = button_lists.get(list, button_lists_col::user);
        int counter = 1;
        for (int key : buttons.select(buttons_col::profile, str(list, 1))) {
            const str number = buttons.get(key, buttons_col::number);
            const str type = buttons.get(key, buttons_col::type);
            const str parameter = buttons.get(key, buttons_col::parameter);
            const str user = key_user(owner, own_user, type, parameter);
            // Only a key whose account or line moved is written: a view of
            // an unchanged profile leaves its files alone.
            if (buttons.get(key, buttons_col::user) != user || buttons.get(key, buttons_col::line) != parameter) {
                buttons.set(key, buttons_col::user, user, false);
                buttons.set(key, buttons_col::line, parameter, false);
                // A page view has nobody to tell: the row stays in memory, the
                // failure is logged and the retry timer writes it again.
                static_cast<void>(buttons.write_row(key, true));
            }
            if (is_model_profile(name)) model_flag = str("true");
            const str position =
                number.is_number()
                    ? str::sprintf("<td class=\"normalText\" align=\"center\" style=\"width:45px; "
                                   "background-image:url('img/button_transparent.png');background-repeat:no-repeat;"
                                   "background-position:center\">P%s</td>",
                                   str::make_arg(number))
                    : str("<td></td>");
            rows[key_sort_key(number)] =
                position +
                button_key_cells(model_flag, key, number, type, parameter, buttons.get(key, buttons_col::label),
                                 buttons.get(key, buttons_col::prefix), key_types) +
                str::sprintf("<td style='display:none;' id='e%d'>%d</td>", str::make_arg(counter), str::make_arg(key));
            counter++;
        }
    }
    if (model_flag != "true")
        rows[str()] = str("<td></td>") + button_key_cells(model_flag, 0, str(), str(), str(), str(), str(), key_types);

    str html;
    int count = 0;
    for (const auto& [sort_key, row] : rows) {
        html += str("<tr>") + row + "</tr>\r\n";
        count++;
    }
    html += str::sprintf("<tr style='display:none;'><td id='linecount' value='%d'>%d</td></tr>\r\n", str::make_arg(count),
                         str::make_arg(count));
    html += str::sprintf("<tr style='display:none;'><td id='hidenumber' value='%s'>%s</td></tr>\r\n",
                         str::make_arg(model_flag), str::make_arg(model_flag));
    return html;
}
