// sip_uri: the lazy split of a URI text into its parts, the rebuild of a
// changed URI with each part escaped by its own alphabet, and URI comparison.
#include "sip/message/sip_uri.h"

#include "core/string/decimal.h"
#include "sip/message/uri_escaping.h"

namespace {

const str tel_scheme("tel");

bool is_letter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// sip, sips or tel in any case.
bool is_known_scheme(const unsigned char* p, int n)
{
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    if (n == 3) {
        return (lower(p[0]) == 's' && lower(p[1]) == 'i' && lower(p[2]) == 'p') ||
               (lower(p[0]) == 't' && lower(p[1]) == 'e' && lower(p[2]) == 'l');
    }
    return n == 4 && lower(p[0]) == 's' && lower(p[1]) == 'i' && lower(p[2]) == 'p' && lower(p[3]) == 's';
}

// Digits (blanks around them allowed) whose value fits a port, as
// port_number reads them; the bytes are read in place.
bool is_port_text(const unsigned char* p, int n)
{
    int i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) i++;
    while (n > i && (p[n - 1] == ' ' || p[n - 1] == '\t' || p[n - 1] == '\r' || p[n - 1] == '\n')) n--;
    if (i == n) return false;
    const decimal_run port = read_decimal(p + i, n - i, 65535);
    return port.digits == n - i && !port.over;
}

bool has_percent(const str& text)
{
    return text.contains('%');
}

// A part as the URI means it: decoded when it holds an escape.
str decoded(const str& part)
{
    str result = part;
    if (has_percent(result)) percent_decode(result);
    return result;
}

const header* find_entry(const std::vector<header>& list, const str& name)
{
    for (const header& entry : list)
        if (entry.name.equals_nocase(name)) return &entry;
    return nullptr;
}

void set_entry(std::vector<header>& list, const str& name, const str& value)
{
    for (header& entry : list) {
        if (entry.name.equals_nocase(name)) {
            entry.value = value;
            return;
        }
    }
    list.emplace_back(name, value);
}

// Positions of one name/value pair inside the text, found before any part is
// cut out (cutting parts may move the bytes).
struct span_pair {
    int name_begin, name_end, value_begin, value_end;
};

// RFC 3261 §19.1.4: a parameter that only one side has is ignored, except
// these four, whose absence changes where a request goes.
bool parameter_must_match(const str& name)
{
    return name.equals_nocase("user") || name.equals_nocase("ttl") || name.equals_nocase("method") ||
           name.equals_nocase("maddr");
}

}  // namespace

sip_uri::sip_uri() {}

sip_uri::sip_uri(const str& uri_text) : text(uri_text), parse_pending(true), changed(false) {}

sip_uri::sip_uri(const str& scheme_part, const str& user_part, const str& host_part, const str& port_part)
    : changed(true)
{
    set_scheme(scheme_part);
    set_user(user_part);
    set_host(host_part);
    set_port(port_part);
}

sip_uri& sip_uri::operator=(const str& uri_text)
{
    text = uri_text;
    parse_pending = true;
    changed = false;
    return *this;
}

void sip_uri::clear_parts() const
{
    scheme.clear();
    user.clear();
    password.clear();
    host.clear();
    port.clear();
    parameters.clear();
    headers.clear();
}

void sip_uri::parse() const
{
    parse_pending = false;
    changed = false;
    clear_parts();
    text = text.trim(whitespace_str);

    const unsigned char* p = text.peek_bytes();
    const int n = text.length();
    int scheme_end = -1;             // scheme is [0, scheme_end)
    int user_begin = 0, user_end = 0;
    int pass_begin = 0, pass_end = 0;
    int r = 0;                       // start of what follows the user information

    int at = -1;
    for (int i = 0; i < n; i++) {
        if (p[i] == '@') {
            at = i;
            break;
        }
    }
    if (at >= 0) {
        r = at + 1;
        int i = 0;
        while (i < at && is_letter(p[i])) i++;
        if (i == at) {
            user_end = at;
        } else {
            int u = 0;
            if (p[i] == ':') {
                scheme_end = i;
                u = i + 1;
            }
            // An escaped colon (%3A) must not split user from password.
            int j = u;
            while (j < at && p[j] != ':') j += p[j] == '%' ? 3 : 1;
            if (j > at) j = at;
            user_begin = u;
            user_end = j;
            if (j < at) {
                pass_begin = j + 1;
                pass_end = at;
            }
        }
    } else {
        int i = 0;
        while (i < n && is_letter(p[i])) i++;
        if (i < n && p[i] == ':') {
            // "pbx:5060" is a host and a port, "sip:pbx" a scheme and a host.
            // The words of our own schemes always name one, so that a local
            // tel number ("tel:1234;phone-context=...") keeps its scheme, and
            // only a number that can be a port reads as one ("isbn:2983792873"
            // is an unknown scheme, not a port that wraps).
            int k = i + 1;
            while (k < n && p[k] == ';') k++;
            int stop = k;
            while (stop < n && p[stop] != ';') stop++;
            if (is_known_scheme(p, i) || !is_port_text(p + k, stop - k)) {
                scheme_end = i;
                r = i + 1;
            }
        }
    }

    int host_begin = r;
    bool bracketed = false;
    while (r < n) {
        unsigned char c = p[r];
        if (c == '[')
            bracketed = true;
        else if (c == ']')
            bracketed = false;
        else if (!bracketed && (c == ';' || c == '?' || c == ':'))
            break;
        r++;
    }
    int host_end = r;
    int port_begin = r, port_end = r;
    if (r < n && p[r] == ':') {
        r++;
        port_begin = r;
        while (r < n && is_digit(p[r])) r++;
        port_end = r;
    }

    std::vector<span_pair> parameter_spans;
    while (r < n && p[r] == ';') {
        r++;
        span_pair s;
        s.name_begin = r;
        while (r < n && p[r] != '=' && p[r] != ';' && p[r] != '?') r++;
        s.name_end = r;
        if (r < n && p[r] == '=') r++;
        s.value_begin = r;
        while (r < n && p[r] != ';' && p[r] != '?') r++;
        s.value_end = r;
        if (s.name_end > s.name_begin) parameter_spans.push_back(s);
    }
    std::vector<span_pair> header_spans;
    if (r < n && p[r] == '?') {
        r++;
        while (r < n) {
            span_pair s;
            s.name_begin = r;
            while (r < n && p[r] != '=' && p[r] != '&') r++;
            s.name_end = r;
            s.value_begin = s.value_end = r;
            if (r < n && p[r] == '=') {
                r++;
                s.value_begin = r;
                while (r < n && p[r] != '&') r++;
                s.value_end = r;
            }
            if (r < n) r++;  // the "&"
            if (s.name_end > s.name_begin) header_spans.push_back(s);
        }
    }

    // Every position is known; only now are parts cut out of the text.
    if (scheme_end >= 0) scheme = text.leftstr(scheme_end);
    user = decoded(text.midstr(user_begin, user_end - user_begin));
    password = decoded(text.midstr(pass_begin, pass_end - pass_begin));
    host = text.midstr(host_begin, host_end - host_begin);
    port = text.midstr(port_begin, port_end - port_begin);
    parameters.reserve(parameter_spans.size());
    for (const span_pair& s : parameter_spans)
        parameters.emplace_back(decoded(text.midstr(s.name_begin, s.name_end - s.name_begin)),
                                decoded(text.midstr(s.value_begin, s.value_end - s.value_begin)));
    headers.reserve(header_spans.size());
    for (const span_pair& s : header_spans)
        headers.emplace_back(decoded(text.midstr(s.name_begin, s.name_end - s.name_begin)),
                             decoded(text.midstr(s.value_begin, s.value_end - s.value_begin)));
}

str sip_uri::get_scheme() const
{
    ensure_parsed();
    return scheme;
}

str sip_uri::get_user() const
{
    ensure_parsed();
    // A tel URI has no user part: its number is where a SIP URI has the host.
    if (scheme == tel_scheme) return host;
    return user;
}

str sip_uri::get_pass() const
{
    ensure_parsed();
    return password;
}

str sip_uri::get_host() const
{
    ensure_parsed();
    const unsigned char* p = host.peek_bytes();
    for (int i = 0, n = host.length(); i < n; i++)
        if (p[i] >= 'A' && p[i] <= 'Z') return host.to_lower();
    return host;
}

str sip_uri::get_port() const
{
    ensure_parsed();
    return port;
}

str sip_uri::get_host_port() const
{
    str result = get_host();
    if (port.empty()) return result;
    result += ':';
    result += port;
    return result;
}

void sip_uri::set_scheme(const str& value)
{
    ensure_parsed();
    scheme = value;
    changed = true;
}

void sip_uri::set_user(const str& value)
{
    ensure_parsed();
    user = value;
    changed = true;
}

void sip_uri::set_host(const str& value)
{
    ensure_parsed();
    host = value;
    changed = true;
}

void sip_uri::set_port(const str& value)
{
    ensure_parsed();
    port = value;
    changed = true;
}

bool sip_uri::has_parameter(const str& name) const
{
    ensure_parsed();
    return find_entry(parameters, name) != nullptr;
}

str sip_uri::get_parameter(const str& name) const
{
    ensure_parsed();
    const header* entry = find_entry(parameters, name);
    return entry ? entry->value : str();
}

void sip_uri::set_parameter(const str& name, const str& value)
{
    ensure_parsed();
    set_entry(parameters, name, value);
    changed = true;
}

int sip_uri::num_parameters() const
{
    ensure_parsed();
    return int(parameters.size());
}

str sip_uri::get_header(const str& name) const
{
    ensure_parsed();
    const header* entry = find_entry(headers, name);
    return entry ? entry->value : str();
}

void sip_uri::set_header(const str& name, const str& value)
{
    ensure_parsed();
    set_entry(headers, name, value);
    changed = true;
}

void sip_uri::clear_headers()
{
    ensure_parsed();
    headers.clear();
    changed = true;
}

void sip_uri::clear()
{
    text.clear();
    clear_parts();
    parse_pending = false;
    changed = false;
}

str sip_uri::serialize()
{
    if (!changed) return text;
    changed = false;
    str result;
    if (!scheme.empty()) {
        result += scheme;
        result += ':';
    }
    if (!user.empty()) {
        result += uri_escape(user, charset_user);
        if (!password.empty()) {
            result += ':';
            result += uri_escape(password, charset_user);
        }
        result += '@';
    }
    if (!host.empty()) {
        result += host;
        if (!port.empty()) {
            result += ':';
            result += port;
        }
        // A parameter without a value is written bare (";lr"): RFC 3261
        // gives "lr" no value, and some proxies reject ";lr=".
        for (const header& entry : parameters) {
            result += ';';
            result += uri_escape(entry.name, charset_param);
            if (!entry.value.empty()) {
                result += '=';
                result += uri_escape(entry.value, charset_param);
            }
        }
        bool first = true;
        for (const header& entry : headers) {
            result += first ? '?' : '&';
            first = false;
            result += uri_escape(entry.name, charset_header);
            if (!entry.value.empty()) {
                result += '=';
                result += uri_escape(entry.value, charset_header);
            }
        }
    }
    text = result;
    return result;
}

bool sip_uri::empty() const
{
    if (!changed) return text.empty();
    // The rebuilt text holds parameters, headers and the password only next to
    // a host or a user.
    return scheme.empty() && user.empty() && host.empty();
}

bool sip_uri::operator==(const sip_uri& other) const
{
    ensure_parsed();
    other.ensure_parsed();
    if (scheme != other.scheme) return false;
    if (get_user() != other.get_user()) return false;
    if (password != other.password) return false;
    if (get_host() != other.get_host()) return false;
    if (port != other.port) return false;
    if (headers.size() != other.headers.size()) return false;
    auto parameters_agree = [](const std::vector<header>& mine, const std::vector<header>& theirs) {
        for (const header& entry : mine) {
            const header* match = find_entry(theirs, entry.name);
            if (match) {
                if (match->value != entry.value) return false;
            } else if (parameter_must_match(entry.name)) {
                return false;
            }
        }
        return true;
    };
    if (!parameters_agree(parameters, other.parameters)) return false;
    if (!parameters_agree(other.parameters, parameters)) return false;
    for (const header& entry : headers)
        if (other.get_header(entry.name) != entry.value) return false;
    return true;
}
