// The lenient SIP message parser: start line, header lines (folded, compact,
// in any order) and bodies, with multipart bodies split into their parts. It
// never rejects a text; what it cannot read keeps its default.
#include <cstring>

#include "core/pattern/quoted_string.h"
#include "core/text/mime_bodies.h"
#include "sip/message/sip_message.h"

namespace {

bool is_line_break(unsigned char c) { return c == '\r' || c == '\n'; }
bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }
bool is_blank_or_break(unsigned char c) { return is_blank(c) || is_line_break(c); }

// One line from start: CR LF, LF CR, CR and LF each end it. Sets the end of
// its content and returns the start of the next line.
int scan_line(const unsigned char* p, int length, int start, int& content_end)
{
    for (int i = start; i < length; i++) {
        unsigned char c = p[i];
        if (!is_line_break(c)) continue;
        content_end = i;
        unsigned char partner = c == '\r' ? '\n' : '\r';
        return i + 1 < length && p[i + 1] == partner ? i + 2 : i + 1;
    }
    content_end = length;
    return length;
}

// Bounds of the n-th field of [start, stop) split at runs of the separator
// (leading separators skipped; a field also ends at CR or LF). False when
// there is no such field.
bool field_bounds(const unsigned char* p, int start, int stop, int n, unsigned char separator, int& field_start,
                  int& field_stop)
{
    int i = start;
    for (;;) {
        while (i < stop && p[i] == separator) i++;
        if (i >= stop) return false;
        int begin = i;
        while (i < stop && p[i] != separator && !is_line_break(p[i])) i++;
        if (n-- == 0) {
            field_start = begin;
            field_stop = i;
            return true;
        }
        while (i < stop && p[i] != separator) i++;
    }
}

str field_of(const str& text, const unsigned char* p, int start, int stop, int n, unsigned char separator)
{
    int field_start, field_stop;
    if (!field_bounds(p, start, stop, n, separator, field_start, field_stop)) return str();
    return text.midstr(field_start, field_stop - field_start);
}

void trim_bounds(const unsigned char* p, int& start, int& stop)
{
    while (start < stop && is_blank_or_break(p[start])) start++;
    while (stop > start && is_blank_or_break(p[stop - 1])) stop--;
}

// The media type of a Content-Type value: the text before its first ';',
// trimmed.
str media_type_of(const str& content_type)
{
    const unsigned char* p = content_type.peek_bytes();
    int stop = 0, length = content_type.length();
    while (stop < length && p[stop] != ';') stop++;
    int start = 0;
    trim_bounds(p, start, stop);
    return content_type.midstr(start, stop - start);
}

bool is_sdp_type(const str& content_type)
{
    return media_type_of(content_type).equals_nocase("application/sdp");
}

bool is_multipart_type(const str& content_type)
{
    str type = media_type_of(content_type);
    const unsigned char* p = type.peek_bytes();
    int stop = 0;
    while (stop < type.length() && p[stop] != '/') stop++;
    int start = 0;
    trim_bounds(p, start, stop);
    return type.midstr(start, stop - start).equals_nocase("multipart");
}

int find_bytes(const unsigned char* p, int length, const char* pattern, int pattern_length)
{
    for (int i = 0; i + pattern_length <= length; i++)
        if (std::memcmp(p + i, pattern, size_t(pattern_length)) == 0) return i;
    return -1;
}

// Bounds of the name and value of one header text: the name is the first
// ':'-separated field (leading colons skipped), the value everything from the
// next field on, both trimmed.
void split_header_text(const unsigned char* p, int start, int stop, int& name_start, int& name_stop,
                       int& value_start, int& value_stop)
{
    int i = start;
    while (i < stop && p[i] == ':') i++;
    name_start = i;
    while (i < stop && p[i] != ':') i++;
    name_stop = i;
    while (i < stop && p[i] == ':') i++;
    value_start = i;
    value_stop = stop;
    trim_bounds(p, name_start, name_stop);
    trim_bounds(p, value_start, value_stop);
}

} // namespace

void sip_message::parse()
{
    parse_text(false);
}

void sip_message::parse_text(bool datagram)
{
    if (raw.empty()) return;
    // get_bytes pins the buffer: the substrings made below share it, and the
    // bytes must not move while they are read.
    const unsigned char* p = raw.get_bytes();
    const int length = raw.length();

    int line_stop;
    int position = scan_line(p, length, 0, line_stop);
    method = field_of(raw, p, 0, line_stop, 0, ' ');
    is_request = !(method == "SIP/2.0");
    if (is_request) {
        status = 0;
        request_uri = field_of(raw, p, 0, line_stop, 1, ' ');
        version = field_of(raw, p, 0, line_stop, 2, ' ');
    } else {
        int field_start, field_stop;
        if (field_bounds(p, 0, line_stop, 1, ' ', field_start, field_stop))
            status = read_header_int(raw.midstr(field_start, field_stop - field_start));
        // The reason runs from the third word (blanks and tabs separate words
        // here) to the end of the line.
        int i = 0;
        for (int word = 0; word < 2; word++) {
            while (i < line_stop && is_blank(p[i])) i++;
            while (i < line_stop && !is_blank(p[i])) i++;
        }
        int reason_start = i, reason_stop = line_stop;
        trim_bounds(p, reason_start, reason_stop);
        reason = raw.midstr(reason_start, reason_stop - reason_start);
    }

    // Header lines; a line that begins with a blank continues the one before.
    // Values are copied when a list grows, so room for a usual message is
    // made at once.
    other_headers.reserve(other_headers.size() + 12);
    vias.reserve(vias.size() + 4);
    int body_length = 0;
    bool length_given = false;
    int pending_start = 0, pending_stop = 0;  // an unfolded pending line, in raw
    str folded;                               // a pending line that took continuations
    bool pending_folded = false;
    auto store = [&](const str& text, const unsigned char* bytes, int start, int stop) {
        int name_start, name_stop, value_start, value_stop;
        split_header_text(bytes, start, stop, name_start, name_stop, value_start, value_stop);
        store_line(text, name_start, name_stop - name_start, value_start, value_stop - value_start, body_length,
                   length_given);
    };
    auto store_pending = [&]() {
        if (pending_folded) {
            // The folded text is pinned like raw: its pieces share it.
            store(folded, folded.get_bytes(), 0, folded.length());
            folded.clear();
            pending_folded = false;
        } else if (pending_stop > pending_start) {
            store(raw, p, pending_start, pending_stop);
        }
        pending_start = pending_stop = 0;
    };
    int body_start = length;
    while (position < length) {
        int content_end;
        int next = scan_line(p, length, position, content_end);
        if (content_end == position) {
            body_start = next;
            break;
        }
        if (is_blank(p[position])) {
            int from = position;
            while (from < content_end && is_blank(p[from])) from++;
            if (from < content_end) {
                if (!pending_folded) {
                    folded = raw.midstr(pending_start, pending_stop - pending_start);
                    pending_folded = true;
                }
                folded.append(' ');
                folded.append(p + from, content_end - from);
            }
        } else {
            store_pending();
            pending_start = position;
            pending_stop = content_end;
        }
        position = next;
    }
    store_pending();

    // The body. Without Content-Length a datagram's body runs to its end
    // (RFC 3261 §18.3); a stream frames by Content-Length alone, so there the
    // message has no body.
    int available = length - body_start;
    int take;
    if (datagram && !length_given) take = available;
    else take = body_length < 1 ? 0 : (body_length < available ? body_length : available);
    if (take > 0) store_body(raw.midstr(body_start, take));
}

void sip_message::store_body(const str& body)
{
    if (is_multipart_type(content_type)) store_multipart(body);
    else if (is_sdp_type(content_type)) sdps.emplace_back(body);
    else bodies.push_back(body);
}

void sip_message::store_multipart(const str& body)
{
    const unsigned char* type_bytes = content_type.peek_bytes();
    int semicolon = 0;
    while (semicolon < content_type.length() && type_bytes[semicolon] != ';') semicolon++;
    str parameters = content_type.midstr(semicolon + 1).trim(whitespace_str);
    str boundary = get_list_parameter(parameters, str("boundary"), ';').trim(whitespace_str);
    std::vector<str> parts = split_mime_parts(body, boundary);
    for (const str& part : parts) {
        const unsigned char* p = part.get_bytes();
        int length = part.length();
        // A part that starts with its empty line has no headers; one without
        // any empty line (a preamble) holds no content to keep.
        int headers_stop, content_start;
        if (length >= 2 && p[0] == '\r' && p[1] == '\n') {
            headers_stop = 0;
            content_start = 2;
        } else {
            int blank = find_bytes(p, length, "\r\n\r\n", 4);
            if (blank < 0) continue;
            headers_stop = blank;
            content_start = blank + 4;
        }
        int position = 0;
        while (position < headers_stop) {
            int content_end;
            int next = scan_line(p, headers_stop, position, content_end);
            int colon = position;
            while (colon < content_end && p[colon] != ':') colon++;
            int name_start = position, name_stop = colon;
            trim_bounds(p, name_start, name_stop);
            // MIME header names ignore case (RFC 2045) like SIP's.
            if (colon < content_end &&
                part.midstr(name_start, name_stop - name_start).equals_nocase("Content-Type")) {
                int value_start = colon + 1, value_stop = content_end;
                trim_bounds(p, value_start, value_stop);
                content_type = part.midstr(value_start, value_stop - value_start);
            }
            position = next;
        }
        // A part without its own type is classified by the type of the part
        // before it, and the message keeps the type of the last typed part.
        str content = part.midstr(content_start);
        if (is_sdp_type(content_type)) sdps.emplace_back(content);
        else bodies.push_back(content);
    }
}
