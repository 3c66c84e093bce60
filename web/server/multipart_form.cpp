// Parts of a multipart/form-data body into the request's parameters. The
// body arrives whole (the connection's input limit bounds it), so the parts
// are cut out of it by their delimiters; contents may be binary and are kept
// as bytes.
#include "web/server/multipart_form.h"

#include "core/pattern/quoted_string.h"
#include "core/text/message_framing.h"
#include "runtime/log/log.h"
#include "web/server/connection.h"

namespace {

constexpr int max_boundary_length = 70;

void log_form(int level, int domain, const str& text)
{
    if (log_wanted_with_domain(log_category::WEBSERVER, level, domain))
        log_add_with_domain(log_category::WEBSERVER, level, domain, text);
}

const str& blank_tab_set()
{
    static const str set(" \t");
    return set;
}

bool is_filename_item(const str& item)
{
    static const str filename("filename");
    const int equals = item.find("=");
    return (equals < 0 ? item : item.leftstr(equals)).trim(whitespace_str).equals_nocase(filename);
}

// A part carries a file when its disposition names one, even an empty name
// (a browser sends filename="" for a file input left empty). One pass over
// the parameters; a ';' inside a quoted value separates nothing.
bool names_a_file(const str& parameters)
{
    const int n = parameters.length();
    bool quoted = false;
    int start = 0;
    for (int i = 0; i < n; i++) {
        const char byte = parameters[i];
        if (quoted) {
            if (byte == '\\') i++;
            else if (byte == '"') quoted = false;
        } else if (byte == '"') {
            quoted = true;
        } else if (byte == ';') {
            if (is_filename_item(parameters.midstr(start, i - start))) return true;
            start = i + 1;
        }
    }
    return is_filename_item(parameters.midstr(start));
}

void store_part(http_request& request, const str& part)
{
    static const str disposition_name("content-disposition");
    static const str name_parameter("name");
    const str headers = get_header_block(part);
    const str disposition = str::find_header_value(headers, disposition_name, ':', whitespace_str);
    const str parameters = disposition.fields_from(1, ';').trim(whitespace_str);
    const str name = get_list_parameter(parameters, name_parameter, ';');
    const str content = get_body_after_headers(part);
    str value = content;
    // An upload is stored as sent: a blank or TAB at either end of a file is
    // part of the file. Form fields lose them, as typed input often has them.
    if (!names_a_file(parameters)) {
        value = content.trim(blank_tab_set());
        if (value.length() != content.length()) {
            // Field name and size only: the content may be a password.
            log_form(6, request.domain,
                     str::sprintf("Removing whitespace in a value of %d bytes (field name %s)",
                                  str::make_arg(content.length()), str::make_arg(name)));
        }
    }
    const int n = name.length();
    if (n >= 2 && name[n - 2] == '[' && name[n - 1] == ']') {
        str& gathered = request.args[name.leftstr(n - 2)];
        // Appended in place: a body of many such pairs must not copy the
        // growing value once per pair.
        gathered += ' ';
        gathered += value;
    } else {
        request.args[name] = value;
    }
}

}  // namespace

bool parse_multipart_form(http_request& request, const str& body, const str& boundary)
{
    // A boundary has 1 to 70 bytes (RFC 2046). A longer one is refused, as
    // each search for a delimiter may compare the whole boundary at every
    // byte of the body.
    if (boundary.empty() || boundary.length() > max_boundary_length) {
        log_form(3, request.domain,
                 str::sprintf("multipart/form-data: boundary of %d bytes refused", str::make_arg(boundary.length())));
        return false;
    }
    const str closing = str("\r\n--") + boundary + str("--");
    const str opening = str("--") + boundary;
    const str delimiter = str("\r\n--") + boundary;
    const int end = body.find(closing);
    if (end < 0) {
        log_form(3, request.domain,
                 str::sprintf("multipart/form-data: Could not find end %s in body", str::make_arg(boundary)));
        return false;
    }
    str rest = body.leftstr(end);
    // Before the first delimiter stands a preamble that no part belongs to;
    // without an opening delimiter the whole text is one.
    const int start = rest.find(opening);
    rest = start < 0 ? str() : rest.midstr(start + opening.length() + 2);
    while (!rest.empty()) {
        const int next = rest.find(delimiter);
        if (next < 0) {
            store_part(request, rest);
            break;
        }
        store_part(request, rest.leftstr(next));
        // The line end after the delimiter stays in front of the next part,
        // where the header block's leading blanks are skipped.
        rest = rest.midstr(next + delimiter.length());
    }
    return true;
}
