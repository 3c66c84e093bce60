// MIME bodies: splitting a multipart body into its parts. The SIP message
// parser uses it on either half; it touches only its arguments.
#include "core/text/mime_bodies.h"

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
