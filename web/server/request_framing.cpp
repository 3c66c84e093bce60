// The framing decision of an HTTP request head; see request_framing.h.
#include "web/server/request_framing.h"

#include <string>

#include "core/string/decimal.h"

namespace {

// One line of a head: [start, content_end) is its text, next where the
// following line begins. A line ends at LF or CR LF; a bare CR is refused
// before any line is read (has_bare_cr), so it never ends one here.
struct head_line {
    int start = 0;
    int content_end = 0;
    int next = 0;
};

head_line line_at(const str& head, int start)
{
    head_line line;
    line.start = start;
    int at = start;
    while (at < head.length() && head[at] != '\n') at++;
    line.content_end = at > start && head[at - 1] == '\r' ? at - 1 : at;
    line.next = at < head.length() ? at + 1 : at;
    return line;
}

// A CR that is not followed by LF. Some readers end a line there and others
// take it as part of the field (RFC 9112 2.2): a head holding
// "X-A: b\rContent-Length: 47" would carry a length for one and none for the
// other, and the two would cut the connection's next request differently.
bool has_bare_cr(const str& head)
{
    const int n = head.length();
    for (int at = 0; at < n; at++)
        if (head[at] == '\r' && (at + 1 == n || head[at + 1] != '\n')) return true;
    return false;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t';
}

str trimmed(const str& text)
{
    return text.trim(str(" \t"));
}

// Calls take with each element of a comma-separated field value, blanks
// around it removed; an empty element is passed as empty.
template <typename taker>
void for_each_element(const str& value, taker take)
{
    int start = 0;
    for (;;) {
        const int comma = value.midstr(start).find(",");
        if (comma < 0) {
            take(trimmed(value.midstr(start)));
            return;
        }
        take(trimmed(value.midstr(start, comma)));
        start += comma + 1;
    }
}

enum class field_name { other, content_length, transfer_encoding };

field_name framing_name(const str& name)
{
    if (name.equals_nocase("Content-Length")) return field_name::content_length;
    if (name.equals_nocase("Transfer-Encoding")) return field_name::transfer_encoding;
    return field_name::other;
}

// Before HTTP/1.1 (no version at all included) a request cannot carry a
// transfer coding.
bool before_http_1_1(const str& request_line)
{
    const str version = request_line.word(2, str(" \t"));
    if (version.leftstr(5) != "HTTP/") return true;
    const str number = version.midstr(5);
    const int dot = number.find(".");
    const int major = (dot < 0 ? number : number.leftstr(dot)).to_int();
    const int minor = dot < 0 ? 0 : number.midstr(dot + 1).to_int();
    return major < 1 || (major == 1 && minor < 1);
}

// A token of RFC 9110 5.6.2: a method or a field name.
bool is_token(const str& text)
{
    if (text.empty()) return false;
    for (int i = 0; i < text.length(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) continue;
        if (c == '!' || c == '#' || c == '$' || c == '%' || c == '&' || c == '\'' || c == '*' || c == '+' ||
            c == '-' || c == '.' || c == '^' || c == '_' || c == '`' || c == '|' || c == '~')
            continue;
        return false;
    }
    return true;
}

// "method SP target SP HTTP/1.x" (RFC 9112 3), one space apart: any other
// version (a SIP request line carries "SIP/2.0"), none at all, or other
// blanks belong to no request this server reads.
bool is_http_request_line(const str& line)
{
    const int first = line.find(" ");
    if (first <= 0 || !is_token(line.leftstr(first))) return false;
    const str rest = line.midstr(first + 1);
    const int second = rest.find(" ");
    if (second <= 0) return false;
    for (int i = 0; i < second; i++) {
        const unsigned char c = static_cast<unsigned char>(rest[i]);
        if (c <= 0x20 || c == 0x7f) return false;
    }
    const str version = rest.midstr(second + 1);
    return version == "HTTP/1.1" || version == "HTTP/1.0";
}

body_framing refused(body_framing::kind how, const char* reason)
{
    body_framing framing;
    framing.how = how;
    framing.reason = reason;
    return framing;
}

// What the Content-Length fields said so far: every element of every field
// must be the same plain decimal number (RFC 9112 6.3, item 5).
struct length_reading {
    bool seen = false;
    bool invalid = false;
    bool differing = false;
    bool too_large = false;
    uint64_t value = 0;

    void add(const str& field_value)
    {
        for_each_element(field_value, [this](const str& element) {
            const decimal_run run = read_decimal(element.peek_bytes(), element.length(), max_decimal_bound);
            if (element.empty() || run.digits != element.length()) invalid = true;
            else if (run.over) too_large = true;
            else if (seen && run.value != value) differing = true;
            else value = run.value;
            seen = true;
        });
    }
};

// The transfer codings in the order applied, over every Transfer-Encoding
// field; empty list elements are no coding (RFC 9110 5.6.1).
struct coding_reading {
    bool seen = false;
    int codings = 0;
    int chunked = 0;
    bool chunked_last = false;

    void add(const str& field_value)
    {
        seen = true;
        for_each_element(field_value, [this](const str& coding) {
            if (coding.empty()) return;
            codings++;
            chunked_last = coding.equals_nocase("chunked");
            if (chunked_last) chunked++;
        });
    }
};

}  // namespace

body_framing judge_body_framing(const str& head)
{
    if (has_bare_cr(head)) return refused(body_framing::kind::bad_request, "a CR without LF in the head");
    const head_line request_line = line_at(head, 0);
    if (!is_http_request_line(head.midstr(0, request_line.content_end)))
        return refused(body_framing::kind::bad_request, "a request line of no HTTP/1.0 or HTTP/1.1 request");
    length_reading length;
    coding_reading codings;
    field_name previous = field_name::other;
    for (head_line line = line_at(head, request_line.next); line.start < head.length();
         line = line_at(head, line.next)) {
        const str content = head.midstr(line.start, line.content_end - line.start);
        if (content.empty()) break;
        const int colon = content.find(":");
        if (is_space(content[0])) {
            // A folded line continues the field above it. A framing field
            // folded, or a fold that reads as one, is framed differently by
            // readers that unfold and readers that do not.
            if (previous != field_name::other ||
                (colon > 0 && framing_name(trimmed(content.leftstr(colon))) != field_name::other))
                return refused(body_framing::kind::bad_request, "a folded framing field");
            continue;
        }
        previous = field_name::other;
        // A line that is no field (no colon, or a name with blanks before
        // its colon, RFC 9112 5.1) is read as one by some readers and skipped
        // by others: whatever follows it would be framed differently.
        const str name = colon > 0 ? content.leftstr(colon) : str();
        if (!is_token(name)) {
            if (colon > 0 && framing_name(trimmed(name)) != field_name::other)
                return refused(body_framing::kind::bad_request, "blanks in a framing field's name");
            return refused(body_framing::kind::bad_request, "a header line that is no field");
        }
        const field_name which = framing_name(name);
        if (which == field_name::other) continue;
        previous = which;
        const str value = content.midstr(colon + 1);
        if (which == field_name::content_length) length.add(value);
        else codings.add(value);
    }
    if (codings.seen) {
        // Either field may be the one a proxy in front believed (RFC 9112
        // 6.1): there is no safe choice between them.
        if (length.seen) return refused(body_framing::kind::bad_request, "both Transfer-Encoding and Content-Length");
        if (before_http_1_1(head.midstr(0, request_line.content_end)))
            return refused(body_framing::kind::bad_request, "Transfer-Encoding before HTTP/1.1");
        // Without chunked last the body has no end that can be found
        // (RFC 9112 6.3, item 4).
        if (codings.codings == 0 || !codings.chunked_last)
            return refused(body_framing::kind::bad_request, "a transfer coding without chunked last");
        if (codings.chunked > 1) return refused(body_framing::kind::bad_request, "chunked applied twice");
        if (codings.codings > 1) return refused(body_framing::kind::not_implemented, "a transfer coding before chunked");
        body_framing framing;
        framing.how = body_framing::kind::chunked;
        return framing;
    }
    if (length.invalid) return refused(body_framing::kind::bad_request, "a Content-Length that is no number");
    if (length.too_large) return refused(body_framing::kind::bad_request, "a Content-Length too large to read");
    if (length.differing) return refused(body_framing::kind::bad_request, "Content-Length values that differ");
    body_framing framing;
    framing.length = int64_t(length.value);
    return framing;
}

str head_for_decoded_body(const str& head, int64_t body_length)
{
    str result;
    bool dropping = false;
    for (head_line line = line_at(head, 0); line.start < head.length(); line = line_at(head, line.next)) {
        const str content = head.midstr(line.start, line.content_end - line.start);
        const str whole = head.midstr(line.start, line.next - line.start);
        if (content.empty() && line.start > 0) {
            // The blank line that ends the head: the length goes before it.
            result += str::sprintf("Content-Length: %s\r\n", str::make_arg(str(std::to_string(body_length).c_str())));
            result += head.midstr(line.start);
            return result;
        }
        if (line.start > 0 && is_space(content[0])) {
            if (!dropping) result += whole;
            continue;
        }
        const int colon = content.find(":");
        const str name = colon > 0 ? trimmed(content.leftstr(colon)) : str();
        dropping = line.start > 0 && (name.equals_nocase("Transfer-Encoding") || name.equals_nocase("Trailer"));
        if (!dropping) result += whole;
    }
    return result;
}
