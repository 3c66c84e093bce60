// See alias_registration_tables.h.
#include "web/pages/alias_registration_tables.h"

#include "core/string/html_text.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "web/pages/table_rows.h"

str alias_mac_rows_html(int domain)
{
    str html;
    for (int account : users.select(str("domain"), str(domain, 1))) {
        if (!is_extension(account)) continue;
        const str mac = get_extension_value(account, str("mac"));
        if (mac.empty()) continue;
        html += str::sprintf("<tr><td>%s</td><td>%s</td></tr>", str::make_arg(text_to_html(account_name(account))),
                             str::make_arg(text_to_html(mac)));
    }
    return html;
}

str registration_rows_html()
{
    row_map rows;
    int place = 1;
    for (int row : registrations.select()) {
        const str domain = domain_name(registrations.get(row, str("domain")).to_int());
        const int account = registrations.get(row, str("tuser")).to_int();
        const str name = account != 0 ? account_name(account) : str();
        str address = registrations.get(row, str("adr"));
        if (address.empty()) address = registrations.get(row, str("contact"));
        // The parts are kept apart by a byte below every printable one:
        // run together, account "4" at place 11 and account "41" at place
        // 1 would share a key and one of the rows would be lost.
        rows[domain + "\x01" + name + "\x01" + str(place++, 1)] = str::sprintf(
            "<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td></tr>", str::make_arg(text_to_html(domain)),
            str::make_arg(text_to_html(name)), str::make_arg(text_to_html(address)),
            str::make_arg(text_to_html(registrations.get(row, str("user_agent")))),
            str::make_arg(text_to_html(registrations.get(row, str("callid")))));
    }
    return html_table_rows(rows, false, false);
}
