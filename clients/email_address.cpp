// E-mail address forms and the header list helpers.
#include "clients/email_address.h"

namespace {

const str blanks(" \t\r\n");

}  // namespace

bool parse_email_address(const str& text, str& display_name, str& address)
{
    display_name.clear();
    address.clear();
    const str trimmed = text.trim(blanks);
    if (trimmed.empty()) return false;
    const int length = trimmed.length();
    if (trimmed[0] == '"') {
        str name;
        int at = 1;
        bool closed = false;
        for (; at < length; at++) {
            const char c = trimmed[at];
            if (c == '\\' && at + 1 < length) {
                name += trimmed[++at];
                continue;
            }
            if (c == '"') {
                closed = true;
                break;
            }
            name += c;
        }
        if (!closed) return false;
        str rest_name;
        if (!parse_email_address(trimmed.midstr(at + 1), rest_name, address)) return false;
        display_name = name;
        return true;
    }
    const char last = trimmed[length - 1];
    if (last == '>' || last == ']') {
        const int open = trimmed.find(last == '>' ? "<" : "[");
        if (open >= 0) {
            str inner_name;
            if (!parse_email_address(trimmed.midstr(open + 1, length - open - 2), inner_name, address)) {
                address.clear();
                return false;
            }
            display_name = trimmed.leftstr(open).trim(blanks);
            return true;
        }
    }
    address = trimmed;
    return true;
}

str format_email_address(const str& display_name, const str& address)
{
    return display_name + "<" + address + ">";
}

str normalize_email_address(const str& text)
{
    str name;
    str address;
    if (!parse_email_address(text, name, address)) return str();
    return format_email_address(name, address);
}

str angle_address(const str& address)
{
    if (address.empty() || address[0] == '<') return address;
    return str("<") + address + ">";
}

bool looks_like_email(const str& text)
{
    return text.find("@") > 0;
}

void set_email_header(const str& name, const str& value, email_headers& headers, bool replace)
{
    for (auto& [pair_name, pair_value] : headers) {
        if (!pair_name.equals_nocase(name)) continue;
        if (replace) pair_value = value;
        return;
    }
    headers.emplace_back(name, value);
}

str get_email_header(const str& name, const email_headers& headers)
{
    for (const auto& [pair_name, pair_value] : headers)
        if (pair_name.equals_nocase(name)) return pair_value;
    return str();
}
