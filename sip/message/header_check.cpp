// The check of a received request's header lines (header_check.h).
#include "sip/message/header_check.h"

namespace {

bool is_line_break(unsigned char c) { return c == '\r' || c == '\n'; }

// Header names whose values are name-addr lists (full and compact forms).
bool is_address_header(const str& name)
{
    static const char* const names[] = {"from", "f", "to", "t", "contact", "m", "route", "record-route"};
    for (const char* candidate : names) {
        if (name.equals_nocase(str(candidate))) return true;
    }
    return false;
}

bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// A header line holds control bytes only as quoted pairs inside a quoted
// string (RFC 3261 25.1 lets "\" escape any byte but CR and LF there).
bool controls_quoted(const str& line)
{
    bool quoted = false;
    for (int i = 0; i < line.length(); i++) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (quoted && c == '\\' && i + 1 < line.length()) {
            i++;
            continue;
        }
        if (is_control(c)) return false;
        if (c == '"') quoted = !quoted;
    }
    return true;
}

}  // namespace

bool name_addr_well_formed(const str& value)
{
    bool quoted = false, in_angle = false;
    for (int i = 0; i < value.length(); i++) {
        const unsigned char c = static_cast<unsigned char>(value[i]);
        if (quoted && c == '\\') {
            // A quoted pair (RFC 3261 25.1) may escape any byte but a line break.
            if (++i >= value.length() || is_line_break(static_cast<unsigned char>(value[i]))) return false;
            continue;
        }
        if (is_control(c)) return false;
        if (quoted) {
            if (c == '"') {
                quoted = false;
            }
        } else if (in_angle) {
            if (c == '>') in_angle = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == '<') {
            in_angle = true;
        }
    }
    return !quoted && !in_angle;
}

str header_fault(const str& raw)
{
    const int length = raw.length();
    // The request line first, then the header lines up to the empty line.
    int position = 0;
    bool first_line = true;
    str name, value;
    auto check_value = [&]() -> str {
        if (!name.empty() && is_address_header(name) && !name_addr_well_formed(value)) {
            return str::sprintf("%s value does not parse", str::make_arg(name));
        }
        return str();
    };
    while (position < length) {
        int stop = position;
        while (stop < length && !is_line_break(static_cast<unsigned char>(raw[stop]))) stop++;
        const str line = raw.midstr(position, stop - position);
        // CR LF, LF or a lone CR end a line, as the parser reads them.
        int next = stop;
        if (next < length && raw[next] == '\r') next++;
        if (next < length && raw[next] == '\n') next++;
        if (line.empty()) break;
        if (!controls_quoted(line)) return str("control byte in a header line");
        if (!first_line) {
            if (line[0] == ' ' || line[0] == '\t') {
                value += str(" ") + line.trim(str(" \t"));
            } else {
                const str fault = check_value();
                if (!fault.empty()) return fault;
                const int colon = line.find(str_view(str(":")));
                name = colon < 0 ? str() : line.leftstr(colon).trim(str(" \t"));
                value = colon < 0 ? str() : line.midstr(colon + 1).trim(str(" \t"));
            }
        }
        first_line = false;
        position = next;
    }
    return check_value();
}
