// The account, administrator and certificate lists; see
// account_list_keywords.h.
#include "web/templates/account_list_keywords.h"

#include <set>
#include <string>

#include "core/string/html_text.h"
#include "core/text/csv_fields.h"
#include "core/text/post_control.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/table_by_name.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_value_rules.h"
#include "web/pages/dial_plan_pages.h"
#include "web/pages/setting_words.h"
#include "pbx/accounts/accounts.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/session.h"
#include "web/templates/ssi_frame.h"

namespace {

str decimal(int value)
{
    return str::sprintf("%d", str::make_arg(value));
}

// MAC and EPID are always quoted; a quote inside is doubled so that it
// cannot close the field early and shift the rest of the row.
str quotes_doubled(const str& field)
{
    str result;
    for (int i = 0; i < field.length(); i++) result += field[i] == '"' ? str("\"\"") : field.midstr(i, 1);
    return result;
}

}  // namespace

str get_users_csv(int domain, const std::map<str, str>& type_texts)
{
    std::map<str, str> lines;
    for (const int account : select_accounts(users_col::domain, decimal(domain))) {
        const str name = account_name(account);
        const str type = users.get(account, users_col::type);
        const auto text = type_texts.find(type);
        str mac, epid;
        if (type == "extensions") {
            mac = get_extension_value(account, extensions_col::mac);
            epid = users.get(account, users_col::epid);
        }
        str key = name;
        while (key.length() < 10) key = str(" ") + key;
        lines[key] = str::sprintf("%s;%s;%s;\"%s\";\"%s\"\r\n", str::make_arg(csv_sheet_field(name, ';')),
                                  str::make_arg(csv_sheet_field(account_display_name(account), ';')),
                                  str::make_arg(text == type_texts.end() ? str() : text->second),
                                  str::make_arg(quotes_doubled(csv_formula_escape(mac))),
                                  str::make_arg(quotes_doubled(csv_formula_escape(epid))));
    }
    str csv;
    for (const auto& [key, line] : lines) csv += line;
    return csv;
}

namespace {

// The page's words for an entry of the account list, in the language or
// in English; the fallback where neither has it.
str account_list_words(const str& entry, const str& language, const str& fallback)
{
    str words = translate_or_empty(str("dom_accounts.htm"), entry, language);
    if (words.empty()) words = translate_or_empty(str("dom_accounts.htm"), entry, str("en"));
    return words.empty() ? fallback : words;
}

}  // namespace

str accounts_export_csv(int domain, const str& language)
{
    static const extensions_col extension_columns[] = {extensions_col::first_name, extensions_col::display_name,
                                                       extensions_col::email_address, extensions_col::cell_dis,
                                                       extensions_col::mac};
    std::map<str, str> records;
    for (const int account : users.select(users_col::domain, decimal(domain))) {
        const str type = users.get(account, users_col::type);
        const str names = account_alias_displays(account, false);
        if (names.empty()) continue;
        // Names, display names and cell phone numbers were typed by the
        // domain's people; whoever opens the file in a spreadsheet must not
        // run them as formulas.
        // The kind as the account list's Type box names it, which the
        // import reads back.
        str record = csv_sheet_field(account_list_words(str("type_") + type, language, type), ';') + ";" +
                     csv_sheet_field(names, ';');
        for (const extensions_col column : extension_columns)
            record +=
                str(";") + (type == "extensions" ? csv_sheet_field(get_extension_value(account, column), ';') : str());
        str key = account_name(account);
        while (key.length() < 10) key = str(" ") + key;
        records[key + str(account, 1)] = record + "\r\n";
    }
    // The header in the import's words: the account list's "Type" and
    // "Number", then each setting's label.
    str csv = account_list_words(str("type"), language, str("type")) + ";" +
              account_list_words(str("number"), language, str("alias"));
    for (const extensions_col column : extension_columns)
        csv += str(";") + setting_label(str("extensions"), str(extensions.name_of(column)), language);
    csv += "\r\n";
    for (const auto& [key, record] : records) csv += record;
    return csv;
}

str domain_admins_json(int domain)
{
    const str owner = domain == 0 ? str() : decimal(domain);
    str json("[ ");
    bool first = true;
    for (const int id : admins.select(admins_col::domain, owner)) {
        if (!first) json += ", ";
        first = false;
        json += str::sprintf("{\"name\":%j, \"email\":%j, \"phone\":%j}", str::make_arg(admins.get(id, admins_col::name)),
                             str::make_arg(admins.get(id, admins_col::email)), str::make_arg(admins.get(id, admins_col::phone)));
    }
    return json + " ]";
}

str administrator_rows_html(int level, const str& delete_label, const str& no_password)
{
    std::map<str, int> by_name;
    for (const int id : admins.select(admins_col::domain, level == 0 ? str() : decimal(level)))
        by_name.emplace(admins.get(id, admins_col::name), id);
    // A row without a password (a restore left it out) says so in its
    // password field, where the password is to be typed.
    const auto row = [&no_password](const str& number, const str& id_prefix, const str& id_number, const str& name,
                                    const str& email, const str& phone, const str& extra, bool closed) {
        const str marked = closed ? str::sprintf(" class=\"closed\" placeholder=\"%s\"",
                                                 str::make_arg(html_escape(no_password)))
                                  : str();
        return str::sprintf(
            "<tr><td><input type=\"text\" name=\"admin_name%s\" id=\"%sname%s\" value=\"%s\" "
            "autocapitalize=\"none\" spellcheck=\"false\"%s></td>"
            "<td><input type=\"password\" name=\"admin_pass%s\" id=\"%spass%s\" autocomplete=\"new-password\"%s></td>"
            "<td><input type=\"email\" name=\"admin_email%s\" id=\"%semail%s\" value=\"%s\"></td>"
            "<td><input type=\"tel\" name=\"admin_phone%s\" id=\"%sphone%s\" value=\"%s\"></td><td>%s</td></tr>\r\n",
            str::make_arg(number), str::make_arg(id_prefix), str::make_arg(id_number), str::make_arg(html_escape(name)),
            str::make_arg(name.empty() ? str() : str(" readonly")), str::make_arg(number), str::make_arg(id_prefix),
            str::make_arg(id_number), str::make_arg(marked), str::make_arg(number), str::make_arg(id_prefix),
            str::make_arg(id_number),
            str::make_arg(html_escape(email)), str::make_arg(number), str::make_arg(id_prefix),
            str::make_arg(id_number), str::make_arg(html_escape(phone)), str::make_arg(extra));
    };
    str html;
    int n = 0;
    for (const auto& [name, id] : by_name) {
        const str number = decimal(n++);
        const str remove = str::sprintf(
            "<button type=\"submit\" class=\"delete\" name=\"admin_delete%s\" id=\"admin_delete%s\" value=\"1\">%s</button>",
            str::make_arg(number), str::make_arg(number), str::make_arg(html_escape(delete_label)));
        html += row(number, str("admin_"), number, name, admins.get(id, admins_col::email), admins.get(id, admins_col::phone), remove,
                    admins.get(id, admins_col::password).empty());
    }
    // The blank row's ids stay the same however many rows come before it.
    html += row(decimal(n), str("new_admin_"), str(), str(), str(), str(), str(), false);
    return html;
}

str certificate_rows_html(const str& row_class, const str& page_name, const str& token,
                          const certificate_row_texts& texts)
{
    // The control takes its label as a C string: a copy that ends in NUL,
    // which a str's characters need not.
    const std::string remove_label(texts.remove.get_chars(), size_t(texts.remove.length()));
    str html;
    for (const int id : certificates.select()) {
        const str type = certificates.get(id, certificates_col::type);
        const auto named = texts.types.find(type);
        const str shown_type = named == texts.types.end() || named->second.empty() ? type : named->second;
        html += str::sprintf(
            "<tr class=\"%s\"><td>%s</td><td>%s</td><td><a class=\"download\" href=\"certificate.cert?id=%d\">%s</a> "
            "%s</td></tr>\r\n",
            str::make_arg(row_class), str::make_arg(html_escape(certificates.get(id, certificates_col::subject))),
            str::make_arg(html_escape(shown_type)), str::make_arg(id), str::make_arg(html_escape(texts.download)),
            str::make_arg(post_control_html(page_name, token, {{str("deletecert"), str(id, 1)}},
                                            {.image = "img/delete.gif",
                                             .label = remove_label.c_str()})));
    }
    return html;
}

int ssi_list_users(http_request& request, const str& include_text, const str&)
{
    const str file = include_word(include_text, 1);
    std::map<str, str> type_texts;
    for (int k = 2;; k += 3) {
        const str key = include_word(include_text, k);
        if (key.empty() || include_word(include_text, k + 1).empty()) break;
        type_texts[key] = translate_for_session(request.session_id, file, include_word(include_text, k + 2));
    }
    const str csv = get_users_csv(request.domain, type_texts);
    if (!csv.empty()) request.page_parts.push_back(csv);
    return 0;
}

int ssi_accounts_csv(http_request& request, const str&, const str&)
{
    if (request.domain <= 0 || !get_session(request.session_id).requester().can_admin_domain(request.domain)) return 0;
    request.page_parts.push_back(
        js_quote_escape(accounts_export_csv(request.domain, get_session(request.session_id).variable("lang"))));
    return 0;
}

int ssi_bulk_columns(http_request& request, const str&, const str&)
{
    const account_requester requester = get_session(request.session_id).requester();
    if (request.domain <= 0 || !requester.can_admin_domain(request.domain)) return 0;
    static const char* const types[] = {"extensions", "hunts", "acds", "attendants", "ivrnodes", "conferences",
                                        "hoots", "srvflags", "orbits", "callingcards", "colines"};
    str html;
    for (const char* type : types) {
        std::set<str> columns;
        for (int i = 0; i < typed_table<users_col>::column_count; i++) {
            const str column(users.name_of(users_col(i)));
            if (bulk_target(requester.level, str(type), column).refusal == nullptr) columns.insert(column);
        }
        for (const str& column : find_table(str(type)).get_columns())
            if (bulk_target(requester.level, str(type), column).refusal == nullptr) columns.insert(column);
        html += str::sprintf("<datalist id=\"columns_%s\">", str::make_arg(str(type)));
        // Each setting as the account's pages label it, those the pages
        // show first; the others by their inner names.
        const str language = get_session(request.session_id).variable("lang");
        const str inner_mark = translate_for_session(request.session_id, str("dom_bulk.htm"), str("inner_name"));
        std::set<str> labelled;
        for (const str& column : columns) {
            const str label = setting_label(str(type), column, language);
            if (label != column) labelled.insert(label);
        }
        for (const str& label : labelled)
            html += str::sprintf("<option value=\"%s\"></option>", str::make_arg(html_escape(label)));
        // A setting no page labels keeps its inner name, said to be one.
        for (const str& column : columns)
            if (setting_label(str(type), column, language) == column)
                html += str::sprintf("<option value=\"%s\" label=\"%s\"></option>", str::make_arg(html_escape(column)),
                                     str::make_arg(html_escape(inner_mark)));
        html += "</datalist>\r\n";
    }
    request.page_parts.push_back(html);
    return 0;
}

int ssi_dom_data(http_request& request, const str& include_text, const str&)
{
    session& current = get_session(request.session_id);
    const str variable = include_word(include_text, 1);
    const auto found = current.variables.find(variable);
    const int domain = variable.empty() || found == current.variables.end() ? 0 : found->second.to_int();
    const bool allowed = current.type == session::super_admin ||
                         (current.type == session::system_admin && domain > 0 && domains.exists(domain));
    if (allowed) request.page_parts.push_back(domain_admins_json(domain));
    return 0;
}

int ssi_admin_rows(http_request& request, const str& include_text, const str& page_name)
{
    session& current = get_session(request.session_id);
    const str variable = include_word(include_text, 1);
    const auto found = current.variables.find(variable);
    const int domain = variable.empty() || found == current.variables.end() ? 0 : found->second.to_int();
    const bool allowed = current.type == session::super_admin ||
                         (current.type == session::system_admin && domain > 0 && domains.exists(domain));
    if (!allowed) return ssi_fell_through;
    request.page_parts.push_back(
        administrator_rows_html(domain, translate(page_name, str("delete"), current.variable("lang")),
                                translate(str("reg_admins.htm"), str("no_password"), current.variable("lang"))));
    return 0;
}

int ssi_list_certs(http_request& request, const str& include_text, const str& page_name)
{
    const session& current = get_session(request.session_id);
    const str language = current.variable("lang");
    certificate_row_texts texts;
    // The kinds are named in the page's own words where it has them; a kind
    // the page does not know shows as it is stored.
    for (const char* type : {"default", "domain", "server", "client", "rs", "rc"}) {
        str text = translate_or_empty(page_name, str("type_") + str(type), language);
        if (text.empty()) text = translate_or_empty(page_name, str("type_") + str(type), str("en"));
        texts.types[str(type)] = text;
    }
    texts.download = translate(page_name, str("download"), language);
    texts.remove = translate(page_name, str("delete"), language);
    const str rows = certificate_rows_html(include_word(include_text, 1), page_name, current.variable("token"), texts);
    if (!rows.empty()) request.page_parts.push_back(rows);
    return 0;
}
