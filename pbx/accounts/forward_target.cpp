// Forwarding destinations and cell phones as the faces accept them.
#include "pbx/accounts/forward_target.h"

#include "core/text/string_list.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/accounts.h"

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_hex(char c)
{
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// RFC 3261's unreserved and user-unreserved characters; "%" starts an
// escape checked by the caller.
bool is_user_character(char c)
{
    if (is_digit(c) || is_letter(c)) return true;
    for (const char* allowed = "-_.!~*'()&=+$,;?/"; *allowed != 0; allowed++)
        if (c == *allowed) return true;
    return false;
}

bool is_user_part(const str& user)
{
    if (user.empty()) return false;
    for (int i = 0; i < user.length(); i++) {
        const char c = user[i];
        if (c == '%') {
            if (i + 2 >= user.length() || !is_hex(user[i + 1]) || !is_hex(user[i + 2])) return false;
            i += 2;
        } else if (!is_user_character(c)) {
            return false;
        }
    }
    return true;
}

// Labels of letters, digits and inner dashes, joined by dots (a trailing
// dot allowed); this also takes a dotted IPv4 address.
bool is_host_name(const str& host)
{
    if (host.empty() || host.length() > 253) return false;
    int label = 0;
    for (int i = 0; i < host.length(); i++) {
        const char c = host[i];
        if (c == '.') {
            if (label == 0 || host[i - 1] == '-') return false;
            label = 0;
        } else if (is_digit(c) || is_letter(c) || (c == '-' && label > 0)) {
            if (++label > 63) return false;
        } else {
            return false;
        }
    }
    return label == 0 ? host.length() > 1 : host[host.length() - 1] != '-';
}

bool is_ipv6_reference(const str& host)
{
    if (host.length() < 4 || host[0] != '[' || host[host.length() - 1] != ']') return false;
    int colons = 0;
    for (int i = 1; i + 1 < host.length(); i++) {
        const char c = host[i];
        if (c == ':') colons++;
        else if (!is_hex(c) && c != '.') return false;
    }
    return colons >= 2;
}

bool is_port(const str& port)
{
    if (port.empty() || port.length() > 5) return false;
    for (int i = 0; i < port.length(); i++)
        if (!is_digit(port[i])) return false;
    return port.to_int() > 0 && port.to_int() <= 65535;
}

bool is_host_port(const str& text)
{
    str host = text;
    str port;
    if (text.leftstr(1) == "[") {
        const int close = text.find("]");
        if (close < 0) return false;
        host = text.leftstr(close + 1);
        const str rest = text.midstr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return false;
            port = rest.midstr(1);
            if (!is_port(port)) return false;
        }
        return is_ipv6_reference(host);
    }
    const int colon = text.find(":");
    if (colon >= 0) {
        host = text.leftstr(colon);
        port = text.midstr(colon + 1);
        if (!is_port(port)) return false;
    }
    return is_host_name(host);
}

// The account name a SIP address of the domain names; empty for any other
// text.
str account_of_domain_address(int domain, const str& text) REQUIRES(ctrl_run_mutex)
{
    if (!is_sip_address(text)) return str();
    str rest = text;
    const str lower = text.to_lower();
    if (lower.leftstr(4) == "sip:") rest = text.midstr(4);
    else if (lower.leftstr(5) == "sips:") rest = text.midstr(5);
    else if (lower.leftstr(4) == "tel:") return str();
    const int at = rest.rfind("@");
    const str user = rest.leftstr(at);
    str host = rest.midstr(at + 1);
    if (host.leftstr(1) != "[") {
        const int colon = host.find(":");
        if (colon >= 0) host = host.leftstr(colon);
    }
    if (host.rightstr(1) == ".") host = host.leftstr(host.length() - 1);
    // find_domain falls back to "localhost"; only a name the domain itself
    // carries makes the address one of its accounts.
    if (find_domain_exact(host.to_lower()) != domain) return str();
    return find_account(domain, user) != 0 ? user.to_lower() : str();
}

}  // namespace

str forward_target_number(int domain, const str& stored)
{
    const str trimmed = stored.trim(str(" \t"));
    const str account = account_of_domain_address(domain, trimmed);
    return account.empty() ? normalize_phone_number(domain, trimmed) : account;
}

bool is_dialled_number(const str& text)
{
    bool digit = false;
    for (int i = 0; i < text.length(); i++) {
        const char c = text[i];
        if (is_digit(c)) digit = true;
        else if (c == '+' ? i != 0 : c != '*' && c != '#' && c != ' ' && c != '-' && c != '.' && c != '/' &&
                                          c != '(' && c != ')')
            return false;
    }
    return digit;
}

bool is_sip_address(const str& text)
{
    str rest = text;
    const str lower = text.to_lower();
    if (lower.leftstr(4) == "tel:") return is_dialled_number(text.midstr(4));
    if (lower.leftstr(4) == "sip:") rest = text.midstr(4);
    else if (lower.leftstr(5) == "sips:") rest = text.midstr(5);
    const int at = rest.rfind("@");
    if (at <= 0) return false;
    return is_user_part(rest.leftstr(at)) && is_host_port(rest.midstr(at + 1));
}

bool is_forward_column(const str& column)
{
    return column == "cfa" || column == "cfb" || column == "cfn" || column == "cfd" || column == "cell_dis";
}

str forward_target_refusal(const str& column, const str& value)
{
    const str trimmed = value.trim(str(" \t"));
    if (trimmed.empty()) return str();
    if (column == "cell_dis") {
        for (const str& word : split_list(trimmed, ' '))
            if (!is_dialled_number(word) && !is_sip_address(word))
                return str::sprintf("\"%s\" is neither a phone number nor a SIP address (name@host); separate "
                                    "several numbers with blanks",
                                    str::make_arg(word));
        return str();
    }
    if (is_dialled_number(trimmed) || is_sip_address(trimmed)) return str();
    return str("must be a phone number (digits, an optional leading +) or a SIP address such as "
               "name@example.com");
}
