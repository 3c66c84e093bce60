// from_to_spec: the lazy split of a name-addr or addr-spec value, its header
// parameter scanner, and the two ways of writing it back.
#include "sip/message/from_to_spec.h"

#include "core/pattern/charset.h"
#include "core/pattern/quoted_string.h"
#include "core/string/str.h"

namespace {

const str tag_name("tag");
const str open_angle("<");
const str close_angle(">");

// A display name that may be written without quotes: tokens and blanks
// (RFC 3261 display-name = *(token LWS) / quoted-string).
bool can_stand_bare(const str& name)
{
    const unsigned char* p = name.peek_bytes();
    for (int i = 0, n = name.length(); i < n; i++)
        if (!charset_token.contains(p[i]) && p[i] != ' ' && p[i] != '\t') return false;
    return true;
}

bool all_token_chars(const str& value)
{
    const unsigned char* p = value.peek_bytes();
    for (int i = 0, n = value.length(); i < n; i++)
        if (!charset_token.contains(p[i])) return false;
    return true;
}

// "[" hex digits, colons and dots "]": the host form of gen-value.
bool is_ipv6_reference(const str& value)
{
    int n = value.length();
    if (n < 3 || value[0] != '[' || value[n - 1] != ']') return false;
    for (int i = 1; i < n - 1; i++) {
        char c = value[i];
        if (!charset_hex.contains(c) && c != ':' && c != '.') return false;
    }
    return true;
}

// A header parameter value as it is written: a token or an IPv6 reference
// stays bare, anything else (blanks, separators, CR or LF) is quoted so that
// it cannot end the value, the parameter or the header early.
str written_value(const str& value)
{
    return all_token_chars(value) || is_ipv6_reference(value) ? value : quote_escaped(value);
}

void append_parameter(str& out, const str& name, const str& value)
{
    out += ';';
    out += name;
    // A parameter without a value is written bare (";lr", not ";lr=").
    if (!value.empty()) {
        out += '=';
        out += written_value(value);
    }
}

bool must_use_name_addr(const str& address_text)
{
    // RFC 3261 §20.10: a URI holding a comma, question mark or semicolon
    // would lend its parts to the header value in the addr-spec form.
    return address_text.contains(';') || address_text.contains('?') || address_text.contains(',');
}

}  // namespace

bool is_token_char(char c)
{
    return charset_token.contains(c);
}

str quote_display_name(const str& name, bool force)
{
    bool needs_escape = name.contains('"') || name.contains('\\');
    // quote() escapes " and \ and turns CR and LF into blanks, so a name from
    // outside can never end the header line.
    if (needs_escape || !can_stand_bare(name)) return quote(name);
    if (force) {
        str result("\"");
        result += name;
        result += '"';
        return result;
    }
    return name;
}

bool parse_name_addr(const str& value_text, str& display_name, bool& quoted, str& address,
                     str& parameter_text)
{
    str text = value_text.trim(whitespace_str);
    str rest;
    bool form = false;
    display_name.clear();
    address.clear();
    parameter_text.clear();
    if (text[0] == '"') {
        quoted = true;
        form = true;
        int n = text.length();
        int i = 1;
        bool closed = false;
        str name;
        while (i < n) {
            char c = text[i];
            if (c == '\\' && i + 1 < n) {
                name += text[i + 1];
                i += 2;
                continue;
            }
            if (c == '"') {
                closed = true;
                break;
            }
            name += c;
            i++;
        }
        display_name = name;
        rest = closed ? text.midstr(i + 1).trim(whitespace_str) : text;
    } else {
        quoted = false;
        int open = text.find(open_angle);
        if (open >= 0) {
            display_name = text.leftstr(open).trim(whitespace_str);
            rest = text.midstr(open);
            form = true;
        } else {
            rest = text;
        }
    }

    rest = rest.trim(whitespace_str);
    if (rest[0] == '<') {
        int close = rest.find(close_angle);
        if (close < 0) {
            address = rest.midstr(1).trim(whitespace_str);
            return form;
        }
        address = rest.midstr(1, close - 1).trim(whitespace_str);
        str after = rest.midstr(close + 1).trim(whitespace_str);
        if (after[0] == ';') after = after.midstr(1).trim(whitespace_str);
        parameter_text = after;
        return form;
    }
    // addr-spec form: every ";" after the address starts a header parameter.
    int split = -1;
    for (int i = 1; i < rest.length(); i++) {
        if (rest[i] == ';') {
            split = i;
            break;
        }
    }
    if (split < 0) {
        address = rest;
        return form;
    }
    address = rest.leftstr(split).trim(whitespace_str);
    str after = rest.midstr(split + 1).trim(whitespace_str);
    if (after[0] == ';') after = after.midstr(1).trim(whitespace_str);
    parameter_text = after;
    return form;
}

from_to_spec::from_to_spec() : name_addr_form(true) {}

from_to_spec::from_to_spec(const str& value_text) : text(value_text), parse_pending(true) {}

from_to_spec::from_to_spec(const sip_uri& uri) : address(uri), changed(true) {}

from_to_spec& from_to_spec::operator=(const str& value_text)
{
    text = value_text;
    name_addr_form = false;
    quote_name = true;
    parse_pending = true;
    changed = false;
    return *this;
}

void from_to_spec::parse() const
{
    parse_pending = false;
    name.clear();
    tag_value.clear();
    parameters.clear();
    if (text.empty()) {
        address.clear();
        name_addr_form = false;
        quote_name = true;
        return;
    }
    str address_text, parameter_text;
    bool quoted = false;
    name_addr_form = parse_name_addr(text, name, quoted, address_text, parameter_text);
    quote_name = quoted;
    address = address_text;
    parse_parameters(parameter_text);
}

// The header parameters: name, optional "=" and a token or quoted value, each
// pair ending at ";". Malformed stretches are skipped, never fatal.
void from_to_spec::parse_parameters(const str& parameter_text) const
{
    enum state_t { before_name, in_name, after_name, after_equals, in_token, in_quoted, after_backslash, after_value };
    state_t state = before_name;
    const int n = parameter_text.length();
    int name_begin = 0, value_begin = 0;
    str pending_name, value;
    bool bracketed = false;
    for (int i = 0; i < n; i++) {
        char c = parameter_text[i];
        bool token = is_token_char(c);
        switch (state) {
        case before_name:
            if (token) {
                name_begin = i;
                state = in_name;
            }
            break;
        case in_name:
            if (token) break;
            pending_name = parameter_text.midstr(name_begin, i - name_begin);
            if (c == '=') {
                state = after_equals;
            } else if (c == ';') {
                add_parameter_raw(pending_name, str());
                state = before_name;
            } else {
                state = after_name;
            }
            break;
        case after_name:
            if (c == '=') {
                state = after_equals;
            } else if (c == ';') {
                add_parameter_raw(pending_name, str());
                state = before_name;
            }
            break;
        case after_equals:
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r') break;
            if (c == '"') {
                value.clear();
                value_begin = i;
                state = in_quoted;
            } else if (c == ';') {
                // "name=;" has no value; the ";" must not become one.
                add_parameter_raw(pending_name, str());
                state = before_name;
            } else {
                value_begin = i;
                // An IPv6 reference (gen-value = host) holds colons.
                bracketed = c == '[';
                state = in_token;
            }
            break;
        case in_token:
            if (bracketed) {
                if (c == ']') bracketed = false;
                break;
            }
            if (token) break;
            add_parameter_raw(pending_name, parameter_text.midstr(value_begin, i - value_begin));
            state = c == ';' ? before_name : after_value;
            break;
        case in_quoted:
            if (c == '"') {
                add_parameter_raw(pending_name, value);
                state = after_value;
            } else if (c == '\\') {
                state = after_backslash;
            } else {
                value += c;
            }
            break;
        case after_backslash:
            value += c;
            state = in_quoted;
            break;
        case after_value:
            if (c == ';') state = before_name;
            break;
        }
    }
    switch (state) {
    case in_name:
        add_parameter_raw(parameter_text.midstr(name_begin), str());
        break;
    case after_name:
    case after_equals:
        add_parameter_raw(pending_name, str());
        break;
    case in_token:
        add_parameter_raw(pending_name, parameter_text.midstr(value_begin));
        break;
    case in_quoted:
        // An unclosed quote: the value is kept as it came, quote included.
        add_parameter_raw(pending_name, parameter_text.midstr(value_begin));
        break;
    case after_backslash:
        add_parameter_raw(pending_name, value);
        break;
    default:
        break;
    }
}

void from_to_spec::add_parameter_raw(const str& parameter_name, const str& value) const
{
    if (parameter_name.equals_nocase(tag_name))
        tag_value = value;
    else
        parameters.emplace_back(parameter_name, value);
}

const str& from_to_spec::display_name() const
{
    ensure_parsed();
    return name;
}

const str& from_to_spec::tag() const
{
    ensure_parsed();
    return tag_value;
}

sip_uri& from_to_spec::addr_spec()
{
    ensure_parsed();
    return address;
}

const sip_uri& from_to_spec::addr_spec() const
{
    ensure_parsed();
    return address;
}

void from_to_spec::set_display_name(const str& display)
{
    ensure_parsed();
    name = display;
    changed = true;
}

void from_to_spec::set_addr_spec(const sip_uri& uri)
{
    ensure_parsed();
    address = uri;
    changed = true;
}

void from_to_spec::set_tag(const str& new_tag)
{
    ensure_parsed();
    tag_value = new_tag;
    changed = true;
}

void from_to_spec::clear_tag()
{
    ensure_parsed();
    tag_value.clear();
}

void from_to_spec::clear_other_parameters()
{
    ensure_parsed();
    parameters.clear();
}

void from_to_spec::add_parameter(const str& parameter_name, const str& value)
{
    ensure_parsed();
    add_parameter_raw(parameter_name, value);
}

void from_to_spec::set_parameter(const str& parameter_name, const str& value)
{
    ensure_parsed();
    if (parameter_name.equals_nocase(tag_name)) {
        tag_value = value;
        return;
    }
    for (header& entry : parameters) {
        if (entry.name.equals_nocase(parameter_name)) {
            entry.value = value;
            return;
        }
    }
    parameters.emplace_back(parameter_name, value);
}

str from_to_spec::get_parameter(const str& parameter_name) const
{
    ensure_parsed();
    for (const header& entry : parameters)
        if (entry.name.equals_nocase(parameter_name)) return entry.value;
    return str();
}

bool from_to_spec::empty() const
{
    ensure_parsed();
    return address.empty();
}

str from_to_spec::name_addr() const
{
    ensure_parsed();
    str result;
    if (!name.empty()) {
        result += quote_display_name(name, quote_name);
        result += ' ';
    }
    result += '<';
    result += address.serialize();
    result += '>';
    if (!tag_value.empty()) append_parameter(result, tag_name, tag_value);
    for (const header& entry : parameters) append_parameter(result, entry.name, entry.value);
    return result;
}

str from_to_spec::serialize()
{
    if (!changed) return text;
    changed = false;
    str address_text = address.serialize();
    if (!name_addr_form && name.empty() && !must_use_name_addr(address_text)) {
        str result = address_text;
        if (!tag_value.empty()) append_parameter(result, tag_name, tag_value);
        for (const header& entry : parameters) append_parameter(result, entry.name, entry.value);
        text = result;
    } else {
        text = name_addr();
    }
    return text;
}

void from_to_spec::clear()
{
    text.clear();
    name.clear();
    address.clear();
    tag_value.clear();
    parameters.clear();
    name_addr_form = false;
    quote_name = true;
    parse_pending = false;
    changed = false;
}
