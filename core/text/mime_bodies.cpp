// MIME bodies: the part writers, the splitter, and the SMTP client's header
// test and reply-line cutter. Only their arguments are touched.
#include "core/text/mime_bodies.h"

#include "core/text/random.h"

str mime_boundary()
{
    return str("b-") + random_string(26);
}

void mime_add_boundary(str& body, const str& boundary)
{
    body += "--";
    body += boundary;
    body += "\r\n";
}

void mime_add_header(str& body, const str& name, const str& value)
{
    body += name;
    body += ": ";
    body += value;
    body += "\r\n";
}

namespace {

void append_line(str& body, const unsigned char* bytes, int length)
{
    if (length > 0 && bytes[0] == '.') body += '.';
    body.append(bytes, length);
    body += "\r\n";
}

}  // namespace

void mime_add_content(str& body, const str& content_type, const str& content, bool line_mode)
{
    body += "Content-Type: ";
    body += content_type;
    body += "\r\n\r\n";
    if (!line_mode) {
        body += content;
    } else {
        const unsigned char* bytes = content.peek_bytes();
        const int length = content.length();
        int start = 0;
        int at = 0;
        while (at < length) {
            const unsigned char c = bytes[at];
            if (c != '\r' && c != '\n') {
                at++;
                continue;
            }
            append_line(body, bytes + start, at - start);
            // CR LF and LF CR are one line end; CR CR or LF LF are two.
            if (at + 1 < length && (bytes[at + 1] == '\r' || bytes[at + 1] == '\n') && bytes[at + 1] != c) at++;
            start = ++at;
        }
        if (start < length) append_line(body, bytes + start, length - start);
    }
    body += "\r\n";
}

void mime_end_boundary(str& body, const str& boundary)
{
    body += "--";
    body += boundary;
    body += "--\r\n";
}

std::vector<str> split_mime_parts(const str& body, const str& boundary)
{
    std::vector<str> parts;
    str delimiter = str("--") + boundary;
    str rest = body;
    while (!rest.empty()) {
        int at = rest.find(delimiter);
        if (at < 0) break;
        if (at > 0) parts.push_back(rest.leftstr(at));
        rest = rest.midstr(at + delimiter.length());
        if (rest.leftstr(2) == "--") break;
        if (rest.leftstr(2) == "\r\n") rest = rest.midstr(2);
    }
    return parts;
}

bool needs_header_encoding(const str& value)
{
    const unsigned char* bytes = value.peek_bytes();
    for (int i = 0; i < value.length(); i++) {
        if (bytes[i] < 0x20 || bytes[i] >= 0x7F) return true;
        if (bytes[i] == '=' && i + 1 < value.length() && bytes[i + 1] == '?') return true;
    }
    return false;
}

str cut_crlf_line(str& text)
{
    const int at = text.find("\r\n");
    if (at < 0) return str();
    str line = text.leftstr(at);
    text = text.midstr(at + 2);
    return line;
}
