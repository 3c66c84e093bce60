// The account, administrator and certificate lists; see
// account_list_keywords.h.
#include "web/templates/account_list_keywords.h"

#include "core/string/html_text.h"
#include "core/text/csv_fields.h"
#include "core/text/post_control.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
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
    for (const int account : select_accounts(str("domain"), decimal(domain))) {
        const str name = account_name(account);
        const str type = users.get(account, str("type"));
        const auto text = type_texts.find(type);
        str mac, epid;
        if (type == "extensions") {
            mac = get_extension_value(account, str("mac"));
            epid = users.get(account, str("epid"));
        }
        str key = name;
        while (key.length() < 10) key = str(" ") + key;
        lines[key] = str::sprintf("%s;%s;%s;\"%s\";\"%s\"\r\n", str::make_arg(csv_quote(name, ';')),
                                  str::make_arg(csv_quote(account_display_name(account), ';')),
                                  str::make_arg(text == type_texts.end() ? str() : text->second),
                                  str::make_arg(quotes_doubled(mac)), str::make_arg(quotes_doubled(epid)));
    }
    str csv;
    for (const auto& [key, line] : lines) csv += line;
    return csv;
}

str domain_admins_json(int domain)
{
    const str owner = domain == 0 ? str() : decimal(domain);
    str json("[ ");
    bool first = true;
    for (const int id : admins.select(str("domain"), owner)) {
        if (!first) json += ", ";
        first = false;
        json += str::sprintf("{\"name\":%j, \"email\":%j, \"phone\":%j}", str::make_arg(admins.get(id, str("name"))),
                             str::make_arg(admins.get(id, str("email"))), str::make_arg(admins.get(id, str("phone"))));
    }
    return json + " ]";
}

str certificate_rows_html(const str& row_class, const str& page_name, const str& token)
{
    str html;
    for (const int id : certificates.select()) {
        html += str::sprintf(
            "<tr class=\"%s\"><td>%s</td><td>%s</td><td>%s"
            "<a href=\"%s?id=%d\"><img src=\"img/certificate.png\" /></a></td></tr>\r\n",
            str::make_arg(row_class), str::make_arg(html_escape(certificates.get(id, str("subject")))),
            str::make_arg(html_escape(certificates.get(id, str("type")))),
            str::make_arg(post_control_html(page_name, token, {{str("deletecert"), str(id, 1)}},
                                            {.image = "img/delete.gif", .label = "Delete"})),
            str::make_arg(str("certificate.cert")), str::make_arg(id));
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

int ssi_list_certs(http_request& request, const str& include_text, const str& page_name)
{
    const str rows = certificate_rows_html(include_word(include_text, 1), page_name,
                                           get_session(request.session_id).variable("token"));
    if (!rows.empty()) request.page_parts.push_back(rows);
    return 0;
}
