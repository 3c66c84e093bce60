// Distinguished names of the directory: escaping, the domain's base and the
// reading of a DN into its relative names (RFC 4514).
#include "web/ldap/ldap_dn.h"

#include <cstddef>
#include <vector>

namespace {

const str blanks(" \t");

int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One attribute type and value of a relative name, the value unescaped.
struct dn_part {
    str type;
    str value;
};

// The relative names of a DN in written order; false when it does not
// parse (a part without "=", a dangling escape, a multi-valued name).
bool split_dn(const str& dn, std::vector<dn_part>& parts)
{
    parts.clear();
    if (dn.trim(blanks).empty()) return true;
    dn_part part;
    str* filling = &part.type;
    bool in_value = false;
    int pending_blanks = 0;  // unescaped blanks at the end of the value so far
    for (int at = 0; at < dn.length(); at++) {
        const char c = dn[at];
        if (!in_value) {
            if (c == '=') {
                part.type = part.type.trim(blanks).to_lower();
                if (part.type.empty()) return false;
                in_value = true;
                filling = &part.value;
                pending_blanks = 0;
                continue;
            }
            if (c == ',' || c == '+' || c == '\\') return false;
            *filling += c;
            continue;
        }
        if (c == '\\') {
            if (at + 1 >= dn.length()) return false;
            const int high = hex_digit(dn[at + 1]);
            const int low = at + 2 < dn.length() ? hex_digit(dn[at + 2]) : -1;
            if (high >= 0 && low >= 0) {
                *filling += char(high * 16 + low);
                at += 2;
            } else {
                *filling += dn[at + 1];
                at += 1;
            }
            pending_blanks = 0;
            continue;
        }
        if (c == '+') return false;
        if (c == ',') {
            part.value = part.value.leftstr(part.value.length() - pending_blanks);
            parts.push_back(part);
            part = dn_part();
            filling = &part.type;
            in_value = false;
            continue;
        }
        if (c == ' ' && part.value.empty()) continue;  // blanks after "="
        pending_blanks = c == ' ' ? pending_blanks + 1 : 0;
        *filling += c;
    }
    if (!in_value) return false;
    part.value = part.value.leftstr(part.value.length() - pending_blanks);
    parts.push_back(part);
    return true;
}

}  // namespace

str ldap_escape_dn_value(const str& value)
{
    str escaped;
    for (int at = 0; at < value.length(); at++) {
        const char c = value[at];
        const bool edge_blank = c == ' ' && (at == 0 || at == value.length() - 1);
        if (c == '\0') {
            escaped += "\\00";
        } else if (edge_blank || (c == '#' && at == 0) || c == '"' || c == '+' || c == ',' || c == ';' ||
                   c == '<' || c == '=' || c == '>' || c == '\\') {
            escaped += '\\';
            escaped += c;
        } else {
            escaped += c;
        }
    }
    return escaped;
}

str ldap_domain_base(const str& domain_name)
{
    str base;
    int start = 0;
    while (start <= domain_name.length()) {
        int end = start;
        while (end < domain_name.length() && domain_name[end] != '.') end++;
        const str label = domain_name.midstr(start, end - start);
        if (!label.empty()) {
            if (!base.empty()) base += ",";
            base += str("dc=") + ldap_escape_dn_value(label);
        }
        start = end + 1;
    }
    return base;
}

str ldap_entry_dn(const str& name, const str& base)
{
    str dn = str("cn=") + ldap_escape_dn_value(name);
    if (!base.empty()) dn += str(",") + base;
    return dn;
}

bool ldap_entry_of_dn(const str& dn, const str& base, str& name)
{
    std::vector<dn_part> given, wanted;
    if (!split_dn(dn, given) || !split_dn(base, wanted)) return false;
    if (given.size() != wanted.size() + 1 || given[0].type != "cn") return false;
    for (size_t i = 0; i < wanted.size(); i++) {
        if (given[i + 1].type != wanted[i].type || given[i + 1].value.to_lower() != wanted[i].value.to_lower())
            return false;
    }
    name = given[0].value;
    return true;
}
