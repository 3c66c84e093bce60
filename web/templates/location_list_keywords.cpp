// The location table rows; see location_list_keywords.h.
#include "web/templates/location_list_keywords.h"

#include "core/string/html_text.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "web/pages/table_rows.h"
#include "web/server/connection.h"

str location_rows_html(int account, int domain)
{
    const locations_col owner_column = account != 0 ? locations_col::user : locations_col::domain;
    const str owner = str::sprintf("%d", str::make_arg(account != 0 ? account : domain));
    row_map rows;
    for (const int id : locations.select()) {
        // Textual on purpose: the column is written by the pages as decimal.
        if (locations.get(id, owner_column) != owner) continue;
        const int row_domain = locations.get(id, locations_col::domain).to_int();
        const str domain_text = row_domain == 0 ? str() : domain_name(row_domain);
        const str name = locations.get(id, locations_col::name);
        str cells = str::sprintf("<td><input type=\"checkbox\" name=loc_%d /></td>", str::make_arg(id));
        for (const str& text : {name, domain_text, locations.get(id, locations_col::tvalue), locations.get(id, locations_col::street),
                                locations.get(id, locations_col::city), locations.get(id, locations_col::state),
                                locations.get(id, locations_col::country)})
            cells += str::sprintf("<td>%s</td>", str::make_arg(html_escape(text)));
        // The separator sorts below every character of a name, so that a
        // name that ends in digits can never meet another name's row id.
        rows[name + "\x01" + str::sprintf("%d", str::make_arg(id))] = cells;
    }
    return html_table_rows(rows, true, false);
}

int ssi_locations_list(http_request& request, const str&, const str&)
{
    request.page_parts.push_back(location_rows_html(request.user, request.domain));
    return 0;
}
