// See alias_registration_tables.h.
#include "web/pages/alias_registration_tables.h"

#include "core/string/html_text.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "runtime/clock/timestamp.h"
#include "web/pages/table_rows.h"

str alias_mac_rows_html(int domain)
{
    str html;
    for (int account : users.select(users_col::domain, str(domain, 1))) {
        if (!is_extension(account)) continue;
        const str mac = get_extension_value(account, extensions_col::mac);
        if (mac.empty()) continue;
        html += str::sprintf("<tr><td>%s</td><td>%s</td></tr>", str::make_arg(text_to_html(account_name(account))),
                             str::make_arg(text_to_html(mac)));
    }
    return html;
}

str domain_phone_rows_html(int domain)
{
    const rtimestamp now = rtimestamp::now();
    row_map rows;
    for (int account : users.select(users_col::domain, str(domain, 1))) {
        if (!is_extension(account)) continue;
        int newest = 0;
        for (int binding : registrations.select(registrations_col::tuser, str(account, 1)))
            if (registrations.get(binding, registrations_col::event).empty() && binding > newest) newest = binding;
        const str open = get_extension_value(account, extensions_col::pnp_open);
        const bool window = !open.empty() && now < rtimestamp(open);
        const str name = account_name(account);
        str key = name;
        while (key.length() < 10) key = str(" ") + key;
        rows[key + "\x01" + str(account, 1)] = str::sprintf(
            "<tr data-account=\"%d\"><td class=\"account\">%s</td><td class=\"name\">%s</td><td class=\"mac\">%s</td>"
            "<td class=\"model\">%s</td><td class=\"pnp\">%s</td></tr>",
            str::make_arg(account), str::make_arg(text_to_html(name)), str::make_arg(text_to_html(account_display_name(account))),
            str::make_arg(text_to_html(get_extension_value(account, extensions_col::mac))),
            str::make_arg(text_to_html(newest != 0 ? registrations.get(newest, registrations_col::user_agent) : str())),
            str::make_arg(str(window ? "open" : "")));
    }
    str html;
    for (const auto& [key, row] : rows) html += row + "\r\n";
    return html;
}

str registration_rows_html(const domain_reader& reader)
{
    row_map rows;
    int place = 1;
    for (int row : reader.registrations()) {
        const str domain = domain_name(registrations.get(row, registrations_col::domain).to_int());
        const int account = registrations.get(row, registrations_col::tuser).to_int();
        const str name = account != 0 ? account_name(account) : str();
        str address = registrations.get(row, registrations_col::adr);
        if (address.empty()) address = registrations.get(row, registrations_col::contact);
        // The parts are kept apart by a byte below every printable one:
        // run together, account "4" at place 11 and account "41" at place
        // 1 would share a key and one of the rows would be lost.
        rows[domain + "\x01" + name + "\x01" + str(place++, 1)] = str::sprintf(
            "<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>", str::make_arg(text_to_html(domain)),
            str::make_arg(text_to_html(name)), str::make_arg(text_to_html(address)),
            str::make_arg(text_to_html(registrations.get(row, registrations_col::user_agent))),
            str::make_arg(text_to_html(registrations.get(row, registrations_col::callid))));
    }
    return html_table_rows(rows, false, false);
}
