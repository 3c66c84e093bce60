// The system pages' rows; see system_lists.h.
#include "web/pages/system_lists.h"

#include <cstdint>
#include <string>

#include "core/string/html_text.h"
#include "db/schema.h"
#include "db/table.h"
#include "db/table_by_name.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/domain_reader.h"
#include "runtime/locale/language.h"
#include "runtime/log/log.h"
#include "web/pages/table_rows.h"
#include "web/server/dictionary.h"

namespace {

// Stored web files and recordings have their own pages, and the tables of
// credentials and keys are refused by is_table_name whatever is listed.
const char* const page_tables[] = {
    "domains",    "domain_alias", "users",   "user_alias", "registrations", "regidx",     "dial_plan",
    "dial_plan_entry", "login",   "extlog",  "attendants", "callingcards", "autocallback", "trunks",
    "hunts",      "hoots",        "srvflags", "ivrnodes",  "acds",          "conferences", "orbits",
    "schedules",  "adrbook",      "cobjs",   "cdr",        "cdri",          "cdrt",        "cdre",
    "messages",   "colines",      "lamps",   "mohs",       "button_lists",  "buttons",     "pnp_parms",
    "accesslist", "cseqs",        "cells",   "rates",      "legs",          "outbounds",   "locations",
    "images",
};

void log_page_table(const str& text)
{
    if (log_wanted_with_domain(log_category::WEBSERVER, 5, 0))
        log_add_with_domain(log_category::WEBSERVER, 5, 0, text);
}

}  // namespace

bool is_page_table_name(const str& name)
{
    return is_table_name(name, page_tables);
}

str moh_rows_html(const str& page, int shown_domain, bool every_domain)
{
    const str page_link = html_escape(page);
    row_map rows;
    for (int row = mohs.first(); row != 0; row = mohs.next(row)) {
        const str name = mohs.get(row, mohs_col::name);
        const str domain = mohs.get(row, mohs_col::domain);
        if (!every_domain && !domain.empty() && domain.to_int() != shown_domain) continue;
        const str domain_text = domain.empty() ? translate(str(), str("all"), get_system_web_language())
                                               : domain_name(domain.to_int());
        // The separator sorts below every character of a name, so that a
        // name ending in digits never meets another source's row id.
        rows[name + "\x01" + str(row, 1)] = str::sprintf(
            "<td><input type=\"checkbox\" name=moh_%d /></td>"
            "<td><a href=\"%s?editmoh=%d\">%s</a></td><td>%s</td><td>%s</td><td>%s</td>",
            str::make_arg(row), str::make_arg(page_link), str::make_arg(row), str::make_arg(text_to_html(name)),
            str::make_arg(text_to_html(mohs.get(row, mohs_col::type))),
            str::make_arg(text_to_html(mohs.get(row, mohs_col::file))), str::make_arg(text_to_html(domain_text)));
    }
    return html_table_rows(rows, true, false);
}

str table_dump_html(const str& table_name, const str& column, int start, int count, writer_role reader)
{
    if (!is_page_table_name(table_name)) {
        log_page_table(str::sprintf("Table %s does not exist", str::make_arg(table_name)));
        return str();
    }
    const table& rows = find_table(table_name);
    if (!rows.has_column(column)) {
        log_page_table(str::sprintf("Table %s does not have column %s", str::make_arg(table_name),
                                    str::make_arg(column)));
        return str();
    }
    if (rows.size() == 0 || start > rows.size()) {
        log_page_table(str::sprintf("Table %s does not have %d entires", str::make_arg(table_name),
                                    str::make_arg(start)));
        return str();
    }
    // Encrypted columns hold passwords and PINs, plain in memory: the page
    // shows that there is a value, never the value.
    const bool hidden = rows.is_encrypted(column);
    const int64_t last = int64_t(start) + int64_t(count) - 1;
    const domain_reader reach(reader);
    str html;
    int64_t number = 1;
    for (int row = rows.first(); row != 0 && number <= last; row = rows.next(row)) {
        if (!reach.reaches_row(rows, row)) continue;
        if (number++ < start) continue;
        html += str::sprintf("<tr><td></td><td class=\"cText\">%m</td></tr>",
                             str::make_arg(hidden ? str("***") : rows.get(row, column)));
    }
    return html;
}

str counter_rows_html(int from, int to)
{
    str html;
    int written = 0;
    for (int64_t i = from; i <= to && written < max_counter_rows; i++, written++) {
        int size = 0, blocks = 0;
        str::get_buffer_count(int(i - 1), size, blocks);
        html += str::sprintf("<tr class=\"cText\"><td>%d</td><td>%d</td><td>%d</td></tr>", str::make_arg(int(i)),
                             str::make_arg(size), str::make_arg(blocks));
    }
    int others = 0;
    str::get_other_count(others);
    // to + 1 in 64 bits: the largest "to" a template can give must not wrap.
    html += str::sprintf("<tr class=\"cText\"><td>%s</td><td>other</td><td>%d</td></tr>",
                         str::make_arg(str(std::to_string(int64_t(to) + 1).c_str())), str::make_arg(others));
    return html;
}

str alias_number_rows_html(int only_domain)
{
    row_map rows;
    for (int row = user_alias.first(); row != 0; row = user_alias.next(row)) {
        const str name = user_alias.get(row, user_alias_col::name);
        if (name.empty() || name[0] != '+') continue;
        const int domain_id = user_alias.get(row, user_alias_col::domain).to_int();
        if (only_domain != 0 && domain_id != only_domain) continue;
        const str domain = domain_name(domain_id);
        const int account = user_alias.get(row, user_alias_col::user).to_int();
        const str display = account_display_name(account);
        const str owner = display.empty() ? account_name(account) : display + "(" + account_name(account) + ")";
        rows[domain + name] = str("<td>") + text_to_html(name) + "</td><td>" + text_to_html(domain) + "</td><td>" +
                              text_to_html(owner) + "</td>";
    }
    return html_table_rows(rows, true, true);
}
