// The reading of server addresses and ports. A port is read once into 16
// bits: a text whose number wraps or is cut to 16 bits elsewhere would pass
// a check on one value and connect to another.
#include "runtime/net/server_address.h"

#include <arpa/inet.h>
#include <limits.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

#include "core/string/decimal.h"
#include "runtime/net/ip_address.h"

namespace {

const str blanks(" \t\r\n");

// Letters, digits, "-", "." and "_": a DNS name or an IPv4 literal.
bool name_byte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

str port_refusal(const str& port_text)
{
    return str::sprintf("port %s is not a port number from 1 to 65535", str::make_arg(port_text));
}

}  // namespace

int port_number(const str& text)
{
    str digits = text.trim(whitespace_str);
    const unsigned char* p = digits.peek_bytes();
    int n = digits.length();
    if (n == 0) return -1;
    const decimal_run port = read_decimal(p, n, 65535);
    if (port.digits != n || port.over) return -1;
    return int(port.value);
}

uint16_t server_port(const str& text)
{
    const int n = text.length();
    if (n == 0) return 0;
    const decimal_run port = read_decimal(text.peek_bytes(), n, 65535);
    if (port.digits != n || port.over) return 0;
    return uint16_t(port.value);
}

str read_server_address(const str& text, uint16_t default_port, server_address& result, bool* port_fault)
{
    result = server_address();
    if (port_fault != nullptr) *port_fault = false;
    const str whole = text.trim(blanks);
    if (whole.empty()) return str("names no server");
    str host;
    str rest;
    if (whole[0] == '[') {
        const int close = whole.find("]");
        if (close < 0) return str::sprintf("%s has no closing \"]\"", str::make_arg(whole));
        host = whole.midstr(1, close - 1);
        if (parse_ip_address(host).length() != 16)
            return str::sprintf("[%s] is not an IPv6 address", str::make_arg(host));
        rest = whole.midstr(close + 1);
        if (!rest.empty() && rest[0] != ':')
            return str::sprintf("%s has more after its address", str::make_arg(whole));
    } else {
        const int colon = whole.find(":");
        host = colon < 0 ? whole : whole.leftstr(colon);
        rest = colon < 0 ? str() : whole.midstr(colon);
        if (host.empty()) return str::sprintf("%s names no host", str::make_arg(whole));
        if (rest.midstr(1).contains(':'))
            return str::sprintf("%s is not one host (an IPv6 address goes in brackets)", str::make_arg(whole));
        const unsigned char* p = host.peek_bytes();
        for (int i = 0; i < host.length(); i++)
            if (!name_byte(p[i])) return str::sprintf("%s is not a host name or address", str::make_arg(host));
    }
    uint16_t port = default_port;
    if (port_fault != nullptr) *port_fault = true;
    if (!rest.empty()) {
        const str port_text = rest.midstr(1);
        if (port_text.empty()) return str::sprintf("%s has no port after its colon", str::make_arg(whole));
        port = server_port(port_text);
        if (port == 0) return port_refusal(port_text);
    }
    if (port == 0) return str::sprintf("%s names no port", str::make_arg(whole));
    if (port_fault != nullptr) *port_fault = false;
    result.host = host;
    result.port = port;
    return str();
}

str host_literal_address(const str& host)
{
    str name = host.trim(blanks);
    if (name.length() > 2 && name[0] == '[' && name[name.length() - 1] == ']') name = name.midstr(1, name.length() - 2);
    if (name.empty()) return str();
    if (name.contains(':')) return parse_ip_address(name);
    // The forms inet_aton(3) reads: one to four parts, each decimal, octal
    // ("0177") or hex ("0x7f"), the last filling the bytes left. It stops at
    // a blank and takes what came before, so only these bytes reach it.
    bool numeric = name[0] >= '0' && name[0] <= '9';
    for (int i = 0; numeric && i < name.length(); i++) {
        const char c = name[i];
        numeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == 'x' ||
                  c == 'X' || c == '.';
    }
    if (numeric) {
        in_addr address{};
        if (inet_aton(name.get_chars(), &address) == 0) return str();
        return str(reinterpret_cast<const char*>(&address.s_addr), 4);
    }
    static const str loopback("\x7f\x00\x00\x01", 4);
    str lower = name.to_lower();
    if (lower[lower.length() - 1] == '.') lower = lower.leftstr(lower.length() - 1);
    if (lower == "localhost" || lower.rightstr(10) == ".localhost") return loopback;
    char own[HOST_NAME_MAX + 1] = {};
    if (gethostname(own, sizeof own - 1) == 0 && own[0] != 0 && lower == str(own).to_lower().trim_right('.'))
        return loopback;
    return str();
}

str server_address_text(const server_address& server)
{
    const bool v6 = server.host.contains(':');
    return str::sprintf(v6 ? "[%s]:%d" : "%s:%d", str::make_arg(server.host), str::make_arg(int(server.port)));
}

bool split_web_url(const str& url, str& scheme, str& authority, str& path)
{
    int after = 0;
    if (url.leftstr(7) == "http://") after = 7;
    else if (url.leftstr(8) == "https://") after = 8;
    else return false;
    scheme = str(after == 8 ? "https" : "http");
    const str rest = url.midstr(after);
    // A URL without host ("https:///x") gives an empty authority, never its
    // path taken for a host.
    const int slash = rest.find("/");
    authority = slash < 0 ? rest : rest.leftstr(slash);
    path = slash < 0 ? str() : rest.midstr(slash);
    return true;
}

str url_refusal(const str& url, bool* port_fault)
{
    if (port_fault != nullptr) *port_fault = false;
    const str trimmed = url.trim(blanks);
    str scheme, authority, path;
    if (!split_web_url(trimmed, scheme, authority, path)) return str();
    if (authority.contains('{')) return str();
    server_address server;
    const str refusal = read_server_address(authority, scheme == "https" ? 443 : 80, server, port_fault);
    if (refusal.empty()) return str();
    return str::sprintf("%s: %s", str::make_arg(trimmed), str::make_arg(refusal));
}
