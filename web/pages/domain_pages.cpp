// The domain pages. An alias row's domain text goes into the links as the
// table holds it (the system writes it as a decimal id); only the names
// shown, and the page names the template gives, are escaped.
#include "web/pages/domain_pages.h"

#include <map>

#include "core/string/html_text.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "runtime/locale/language.h"
#include "web/pages/table_rows.h"
#include "web/server/dictionary.h"

namespace {

// The name of the domain a "domain_alias" row belongs to, from "domains".
str alias_domain_name(int alias) REQUIRES(ctrl_run_mutex)
{
    return domains.get(domain_alias.get(alias, domain_alias_col::domain).to_int(), domains_col::name);
}

}  // namespace

str domains_json(const domain_reader& reader)
{
    std::map<int, int> bindings;
    for (int row = registrations.first(); row != 0; row = registrations.next(row))
        if (registrations.get(row, registrations_col::event).empty()) bindings[registrations.get(row, registrations_col::domain).to_int()]++;
    str out("[");
    bool first = true;
    for (int domain : reader.domains()) {
        const str id(domain, 1);
        str aliases;
        for (int alias : domain_alias.select(domain_alias_col::domain, id)) {
            if (!aliases.empty()) aliases += ",";
            aliases += str::sprintf("%j", str::make_arg(domain_alias.get(alias, domain_alias_col::name)));
        }
        const auto counted = bindings.find(domain);
        if (!first) out += ",";
        first = false;
        out += str::sprintf(
            "{\"id\":%d,\"name\":%j,\"alias\":[%s],\"country\":%j,\"extensions\":%d,\"accounts\":%d,"
            "\"registrations\":%d}",
            str::make_arg(domain), str::make_arg(domains.get(domain, domains_col::name)), str::make_arg(aliases),
            str::make_arg(domains.get(domain, domains_col::country_code)),
            str::make_arg(users.count(users_col::domain, id, users_col::type, str("extensions"))),
            str::make_arg(users.count(users_col::domain, id)),
            str::make_arg(counted == bindings.end() ? 0 : counted->second));
    }
    return out + "]";
}

str domain_rows_html(const domain_reader& reader, const str& goto_page, const str& edit_page)
{
    const str goto_link = html_escape(goto_page);
    const str edit_link = html_escape(edit_page);
    row_map rows;
    int domain_total = 0;
    int account_total = 0;
    int registration_total = 0;
    for (int alias = domain_alias.first(); alias != 0; alias = domain_alias.next(alias)) {
        const str name = domain_alias.get(alias, domain_alias_col::name);
        const str domain_text = domain_alias.get(alias, domain_alias_col::domain);
        const int domain = domain_text.to_int();
        if (!reader.reaches_domain(domain)) continue;
        const str domain_name = alias_domain_name(alias);
        const int accounts = int(select_accounts(users_col::domain, domain_text).size());
        const int bindings = domain_registration_count(domain);
        // Only the primary name counts, so a domain with aliases is counted
        // once; an alias whose domain is gone has no primary name to match.
        if (domains.exists(domain) && name == domain_name) {
            domain_total++;
            account_total += accounts;
            registration_total += bindings;
        }
        rows[name] = str::sprintf(
            "<td><input type=\"checkbox\" name=domain_%d /></td><td>%s</td><td><a href=\"%s?gotodomain=%s\">%s</a>"
            "</td><td>%d</td><td>%d</td><td align=center><a href=\"%s?domainedit=%s\"><img src=\"img/edit.gif\"></a>"
            "</td>",
            str::make_arg(alias), str::make_arg(text_to_html(name)), str::make_arg(goto_link),
            str::make_arg(domain_text), str::make_arg(text_to_html(domain_name)), str::make_arg(accounts),
            str::make_arg(bindings), str::make_arg(edit_link), str::make_arg(domain_text));
    }
    return html_table_rows(rows, true, false) + domain_totals_rows_html(domain_total, account_total, registration_total);
}

str domain_totals_rows_html(int domains, int accounts, int registrations)
{
    str out("<tr class=\"cText\">");
    for (int i = 0; i < 6; i++) out += "<td>&nbsp;</td>";
    out += "</tr><tr class=\"cText\">";
    const str cells[] = {str("&nbsp;"),
                         html_escape(translate(str(), str("total"), get_system_web_language())),
                         str(domains, 1),
                         str(accounts, 1),
                         str(registrations, 1),
                         str("&nbsp;")};
    for (const str& cell : cells) out += str("<td class=\"cStatusText\">") + cell + "</td>";
    return out + "</tr>";
}

str domain_select_html(const domain_reader& reader, int current_domain, const str& goto_page)
{
    const str goto_link = html_escape(goto_page);
    row_map options;
    int counter = 0;
    for (int alias = domain_alias.first(); alias != 0; alias = domain_alias.next(alias)) {
        const str name = domain_alias.get(alias, domain_alias_col::name);
        const str domain_text = domain_alias.get(alias, domain_alias_col::domain);
        const str domain_name = alias_domain_name(alias);
        if (domain_name.empty() || name != domain_name || !reader.reaches_domain(domain_text.to_int())) continue;
        counter++;
        if (domain_text.to_int() == current_domain) continue;
        options[name] = str::sprintf("<option value=\"%s?gotodomain=%s\">%s</option>", str::make_arg(goto_link),
                                     str::make_arg(domain_text), str::make_arg(text_to_html(domain_name)));
    }
    if (counter < 2) return str();
    return str::sprintf("<select class=\"cCombo\" onchange=\"location = this.options[this.selectedIndex].value;\">"
                        "<option>Other Domains </option>%s</select>",
                        str::make_arg(html_table_rows(options, false, false)));
}
