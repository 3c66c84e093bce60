// Detection of the separator of an uploaded CSV file.
#include "core/text/csv_delimiter.h"

namespace {

bool is_separator(char c)
{
    return c == ',' || c == ';' || c == '\t';
}

}  // namespace

char csv_delimiter(const str& text)
{
    const int n = text.length();
    if (n > 0 && text[0] == '"') {
        // The closing quote of the first field is one not escaped by a
        // backslash; the byte after it separates the fields.
        for (int i = 2; i < n; i++) {
            if (text[i - 1] == '\n') return ';';
            if (text[i - 1] == '"' && text[i - 2] != '\\') return is_separator(text[i]) ? text[i] : ';';
        }
        return ';';
    }
    for (int i = 0; i < n; i++) {
        if (text[i] == '\n') return ';';
        if (is_separator(text[i])) return text[i];
    }
    return ';';
}
