// Stands in for the web server until it lands.
#include "tests/support/web_server_stub.h"

namespace {

std::map<str, str>& dictionary()
{
    static auto* entries = new std::map<str, str>;
    return *entries;
}

str dictionary_key(const str& file, const str& entry, const str& language)
{
    str key = file;
    key += '\n';
    key += entry;
    key += '\n';
    key += language.empty() ? str("en") : language;
    return key;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

str get_session_field(session& web_session, const str& field)
{
    auto it = web_session.fields.find(field);
    return it == web_session.fields.end() ? str() : it->second;
}

str translate(const str& file, const str& entry, const str& language)
{
    auto it = dictionary().find(dictionary_key(file, entry, language));
    return it == dictionary().end() ? str() : it->second;
}

str form_to_lines(const str& text)
{
    str result;
    const int n = text.length();
    for (int i = 0; i < n; i++) {
        const char c = text[i];
        if (c == '+') {
            result += ' ';
        } else if (c == '&') {
            result += '\n';
        } else if (c == '=') {
            result += ':';
        } else if (c == '%' && i + 2 < n && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            result += char(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            result += c;
        }
    }
    return result;
}

void set_translation(const str& file, const str& entry, const str& language, const str& text)
{
    dictionary()[dictionary_key(file, entry, language)] = text;
}

void clear_translations()
{
    dictionary().clear();
}
