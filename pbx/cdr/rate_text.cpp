// The rate text of a trunk; see rate_text.h.
#include "pbx/cdr/rate_text.h"

#include "core/text/csv_delimiter.h"
#include "core/text/csv_fields.h"
#include "db/schema.h"
#include "db/table.h"

namespace {

using r = rates_col;
const rates_col rate_columns[] = {r::name, r::prefix, r::price, r::period, r::upfront, r::dir};

// Everything up to the first LF (taken off text with it), without CR.
str take_line(str& text)
{
    const int end = text.find(str_view(str("\n")));
    str line = end < 0 ? text : text.leftstr(end);
    text = end < 0 ? str() : text.midstr(end + 1);
    while (line.length() > 0 && line[line.length() - 1] == '\r') line = line.leftstr(line.length() - 1);
    return line;
}

// Whether the comment is a "#Currency: EUR" line, and its value.
bool currency_of(const str& comment, str& currency)
{
    int start = 0;
    while (start < comment.length() && comment[start] == '#') start++;
    const str rest = comment.midstr(start);
    const int colon = rest.find(str_view(str(":")));
    if (colon < 0) return false;
    if (!rest.leftstr(colon).trim(str(" \t")).to_lower().equals("currency")) return false;
    str value = rest.midstr(colon + 1);
    const int next = value.find(str_view(str(":")));
    if (next >= 0) value = value.leftstr(next);
    currency = value.trim(str(" \t"));
    return true;
}

bool prefix_accepted(const str& prefix)
{
    if (prefix == "*") return true;
    if (prefix.length() > 0 && prefix[0] == '+') return prefix.midstr(1).is_number();
    return prefix.is_number();
}

// A whole number, or a whole number, "." and digits ("1.5.7" is read as far
// as its first two parts).
bool price_accepted(const str& price)
{
    if (price.is_number()) return true;
    const int point = price.find(str_view(str(".")));
    if (point < 0) return false;
    str fraction = price.midstr(point + 1);
    const int next = fraction.find(str_view(str(".")));
    if (next >= 0) fraction = fraction.leftstr(next);
    return price.leftstr(point).is_number() && fraction.is_number();
}

}  // namespace

str export_rates(int trunk)
{
    str text;
    const str currency = trunks.get(trunk, trunks_col::cur);
    if (!currency.empty()) text = str::sprintf("#Currency: %s\r\n", str::make_arg(currency));
    for (int rate : rates.select(rates_col::trunk, str(trunk, 1))) {
        str fields[6];
        int used = 0;
        for (int i = 0; i < 6; i++) {
            // The text is edited in the page's box, not opened by a
            // spreadsheet: numbers keep their "+" as typed.
            fields[i] = csv_quote(rates.get(rate, rate_columns[i]), ',');
            if (!fields[i].empty()) used = i + 1;
        }
        str line;
        for (int i = 0; i < used; i++) {
            if (i > 0) line += ",";
            line += fields[i];
        }
        text += line;
        text += "\r\n";
    }
    return text;
}

rate_import import_rates(int trunk, const str& given)
{
    str text = given;
    str currency("USD");
    rate_import result;
    // The separator of the first rate line, as the account import finds
    // it: spreadsheets of some languages write semicolons.
    str first_record = given;
    while (!first_record.empty() && first_record[0] == '#') take_line(first_record);
    const char separator = csv_delimiter(first_record);
    int line = 1;
    while (!text.empty()) {
        const int before = text.length();
        const int first_line = line;
        if (text[0] == '#') {
            currency_of(take_line(text), currency);
            line++;
            continue;
        }
        str record = csv_read_line(text, separator);
        const str consumed = given.midstr(given.length() - before, before - text.length());
        for (int i = 0; i < consumed.length(); i++)
            if (consumed[i] == '\n') line++;
        if (record.trim(str(" \t\r\n")).empty()) continue;
        str fields[6];
        for (str& field : fields) field = csv_read_field(record, separator);
        if (!prefix_accepted(fields[1]) || !price_accepted(fields[2])) {
            result.skipped_lines.push_back(first_line);
            continue;
        }
        fields[5] = fields[5].to_lower() == "i" ? str("i") : str();
        const int rate = rates.add(false);
        rates.set(rate, rates_col::trunk, str(trunk, 1), false);
        for (int i = 0; i < 6; i++) rates.set(rate, rate_columns[i], fields[i], false);
        // A failure is logged and the rate kept for the retry timer.
        static_cast<void>(rates.write_row(rate, true));
        result.stored++;
    }
    trunks.set(trunk, trunks_col::cur, currency, true);
    return result;
}

void delete_trunk_rates(int trunk)
{
    rates.remove_where(rates_col::trunk, str(trunk, 1));
}
