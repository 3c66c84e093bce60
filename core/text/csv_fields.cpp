// Reading and writing CSV records and fields. The line and field readers
// consume their input, so a caller walks a file with csv_read_line and a
// record with csv_read_field; csv_read_fields gives a record's fields at
// once, a trailing empty one included.
#include "core/text/csv_fields.h"

#include "core/string/byte_sink.h"

namespace {

const str& line_end_set()
{
    static const str set("\r\n");
    return set;
}

}  // namespace

str csv_read_line(str& text, char separator)
{
    // A quote opens a quoted field only where a field starts, as the field
    // reader takes it: a quote inside a plain field ("O"Brien") is a byte of
    // that field and must not hide the line feeds of the rows after it.
    const int n = text.length();
    bool quoted = false;
    bool field_start = true;
    int end = n;
    for (int i = 0; i < n; i++) {
        const char byte = text[i];
        if (quoted) {
            if (byte != '"') continue;
            // A doubled quote is a quote inside the field; a single one
            // closes it, and what follows up to the separator is dropped.
            if (i + 1 < n && text[i + 1] == '"') i++;
            else quoted = false;
        } else if (byte == '\n') {
            end = i;
            break;
        } else if (byte == '"' && field_start) {
            quoted = true;
            field_start = false;
        } else {
            field_start = byte == separator;
        }
    }
    str record = text.leftstr(end);
    text = end < n ? text.midstr(end + 1) : str();
    return record.trim(line_end_set());
}

namespace {

// The first field of record, as csv_read_field reads it; separated tells
// whether a separator followed it (and so one more field, if only an empty
// one).
str read_field(str& record, char separator, bool& separated)
{
    const int n = record.length();
    separated = false;
    if (n == 0) return str();
    if (record[0] != '"') {
        int i = 0;
        while (i < n && record[i] != separator) i++;
        str field = record.leftstr(i);
        separated = i < n;
        record = i < n ? record.midstr(i + 1) : str();
        return field;
    }
    str field;
    byte_sink sink(field);
    int i = 1;
    for (; i < n; i++) {
        const char byte = record[i];
        if (byte != '"') {
            sink.put(byte);
        } else if (i + 1 < n && record[i + 1] == '"') {
            sink.put('"');
            i++;
        } else {
            break;
        }
    }
    sink.flush();
    // Whatever stands between the closing quote and the separator is not
    // part of any field.
    while (i < n && record[i] != separator) i++;
    separated = i < n;
    record = i < n ? record.midstr(i + 1) : str();
    return field;
}

}  // namespace

str csv_read_field(str& record, char separator)
{
    bool separated = false;
    return read_field(record, separator, separated);
}

std::vector<str> csv_read_fields(const str& record, char separator)
{
    std::vector<str> fields;
    str rest = record;
    bool separated = !rest.empty();
    while (separated) fields.push_back(read_field(rest, separator, separated));
    return fields;
}

str csv_quote(const str& field, char separator)
{
    const int n = field.length();
    bool needs_quotes = false;
    for (int i = 0; i < n && !needs_quotes; i++) {
        const char byte = field[i];
        needs_quotes = byte == separator || byte == '"' || byte == '\r' || byte == '\n';
    }
    if (!needs_quotes) return field;
    str quoted;
    byte_sink sink(quoted);
    sink.put('"');
    for (int i = 0; i < n; i++) {
        if (field[i] == '"') sink.put('"');
        sink.put(field[i]);
    }
    sink.put('"');
    sink.flush();
    return quoted;
}

namespace {

// The field's first byte after any apostrophes from at on starts a formula.
// Counting the apostrophes keeps the mark reversible: a field that begins
// with an apostrophe before a formula gets one more.
bool formula_behind_apostrophes(const str& field, int at)
{
    while (at < field.length() && field[at] == '\'') at++;
    if (at >= field.length()) return false;
    const char first = field[at];
    return first == '=' || first == '+' || first == '-' || first == '@';
}

}  // namespace

str csv_formula_escape(const str& field)
{
    return formula_behind_apostrophes(field, 0) ? str("'") + field : field;
}

str csv_formula_unescape(const str& field)
{
    return field.length() >= 2 && field[0] == '\'' && formula_behind_apostrophes(field, 1) ? field.midstr(1) : field;
}

str csv_sheet_field(const str& field, char separator)
{
    return csv_quote(csv_formula_escape(field), separator);
}
