// Joining a row map into the rows of an HTML table.
#include "web/pages/table_rows.h"

namespace {

void append_row(str& out, const str& row, bool wrap, const str& number_cell)
{
    if (wrap) out += "<tr>";
    out += number_cell;
    out += row;
    if (wrap) out += "</tr>";
    out += "\r\n";
}

}  // namespace

str html_table_rows(const row_map& rows, bool wrap, bool number)
{
    str out;
    int counter = 0;
    for (const auto& [key, row] : rows) {
        str number_cell;
        if (number) number_cell = str("<td>") + str(++counter, 1) + "</td>";
        append_row(out, row, wrap, number_cell);
    }
    return out;
}

str html_table_rows_reverse(const row_map& rows, bool wrap)
{
    str out;
    for (auto entry = rows.rbegin(); entry != rows.rend(); ++entry) append_row(out, entry->second, wrap, str());
    return out;
}
