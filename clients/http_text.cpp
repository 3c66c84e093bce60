#include "clients/http_text.h"

#include "core/string/file_helpers.h"
#include "core/text/message_framing.h"
#include "runtime/net/server_address.h"

namespace {

const str line_blanks(" \t\r\n");

// A decimal count: optional blanks, an optional sign, digits, optional
// blanks. False for anything else, a negative value included.
bool read_decimal(const str& text, int64_t& value)
{
    const str trimmed = text.trim(line_blanks);
    int at = 0;
    bool negative = false;
    if (at < trimmed.length() && (trimmed[at] == '-' || trimmed[at] == '+')) negative = trimmed[at++] == '-';
    if (at >= trimmed.length()) return false;
    value = 0;
    for (; at < trimmed.length(); at++) {
        const char c = trimmed[at];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        if (value > max_http_answer_body) return true;  // over the cap; the caller refuses it
    }
    return !negative || value == 0;
}

// A chunk size: hex digits, at least one; false for anything else. Values
// over the cap stop the reading early and are refused by the caller.
bool read_hex(const str& text, int64_t& value)
{
    if (text.empty()) return false;
    value = 0;
    for (int at = 0; at < text.length(); at++) {
        const char c = text[at];
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return false;
        value = value * 16 + digit;
        if (value > max_http_answer_body) return true;
    }
    return true;
}

// Answers that never carry a body whatever their headers say (RFC 9112
// 6.3): interim ones, 204 and 304.
bool status_without_body(int status)
{
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

}  // namespace

void split_url(const str& url, str& scheme, str& address, str& path)
{
    address.clear();
    path.clear();
    str authority;
    if (!split_web_url(url, scheme, authority, path)) return;
    // An authority that reads gets its port written out; one that does not
    // is kept as it came, so that the client refuses it in words.
    server_address server;
    address = authority;
    if (!authority.empty() && read_server_address(authority, scheme == "https" ? 443 : 80, server).empty())
        address = server_address_text(server);
    if (path.empty()) path = str("/");
}

str get_http_header(const str& name, const http_headers& headers)
{
    for (const auto& [header, value] : headers)
        if (header.equals_nocase(name)) return value;
    return str();
}

str build_http_request(const http_request_text& request)
{
    str text = request.method + " " + request.path + " HTTP/1.1\r\n";
    // The port is left out only where it is the default of plain HTTP.
    const int colon = request.address.rfind(":");
    const bool bracket_inside = colon >= 0 && request.address.midstr(colon).contains(']');
    const bool default_port = colon >= 0 && !bracket_inside && request.address.midstr(colon + 1) == "80";
    text = text + "Host: " + (default_port ? request.address.leftstr(colon) : request.address) + "\r\n";
    int64_t length = request.body.length();
    if (request.body.empty() && !request.upload_file.empty()) length = file_size(request.upload_file);
    text = text + str::sprintf("Content-Length: %d\r\n", str::make_arg(int(length)));
    return text + request.headers + "Accept-Language: en-us\r\nUser-Agent: Mozilla/4.0 (compatible; PBX)\r\n\r\n" +
           request.body;
}

int http_status_of(const str& head)
{
    const str field = head.word(1, str(" \t\r\n"));
    int status = 0;
    for (int at = 0; at < field.length() && field[at] >= '0' && field[at] <= '9' && status < 100000; at++)
        status = status * 10 + (field[at] - '0');
    return status;
}

http_headers parse_http_headers(const str& head, bool& http11)
{
    http_headers headers;
    http11 = false;
    bool first = true;
    for (int at = 0; at < head.length();) {
        int end = at;
        while (end < head.length() && head[end] != '\r' && head[end] != '\n') end++;
        const str line = head.midstr(at, end - at);
        // A line ends at CR, LF, CR LF or LF CR.
        if (end < head.length()) {
            const char ending = head[end];
            end++;
            if (end < head.length() && (head[end] == '\r' || head[end] == '\n') && head[end] != ending) end++;
        }
        at = end;
        if (first) {
            http11 = line.word(0, str(" \t")) == "HTTP/1.1";
            first = false;
            continue;
        }
        if (line.empty()) continue;
        if ((line[0] == ' ' || line[0] == '\t') && !headers.empty()) {
            headers.back().second = headers.back().second + line;
            continue;
        }
        const int colon = line.find(":");
        if (colon < 0) {
            headers.emplace_back(line.trim(line_blanks), str());
            continue;
        }
        int value_at = colon;
        while (value_at < line.length() && line[value_at] == ':') value_at++;
        headers.emplace_back(line.leftstr(colon).trim(line_blanks), line.midstr(value_at).trim(line_blanks));
    }
    return headers;
}

void http_answer_framer::reset()
{
    current = step::head;
    answer_head.clear();
    answer_body.clear();
    remaining = 0;
    failure_text = "";
}

http_answer_framer::result http_answer_framer::fail(const char* why)
{
    failure_text = why;
    current = step::done;
    return result::failed;
}

http_answer_framer::result http_answer_framer::feed(str& input, bool at_end)
{
    if (current == step::done) return result::complete;
    if (current == step::head) {
        const int end = find_header_end(input);
        if (end == 0) {
            if (header_block_too_long(input)) return fail("answer head too long");
            if (!at_end) return result::incomplete;
            // A head cut short is all the answer there is.
            answer_head = input;
            input.clear();
            current = step::done;
            return result::complete;
        }
        answer_head = input.leftstr(end);
        input = input.midstr(end);
        bool http11 = false;
        const http_headers headers = parse_http_headers(answer_head, http11);
        if (status_without_body(http_status_of(answer_head))) {
            current = step::done;
            return result::complete;
        }
        const str encoding = get_http_header(str("transfer-encoding"), headers).field(0, ';').trim(line_blanks);
        str length = get_http_header(str("content-length"), headers);
        if (length.empty()) length = get_http_header(str("l"), headers);
        if (encoding.equals_nocase("chunked")) {
            current = step::chunk_size;
        } else if (!length.empty()) {
            if (!read_decimal(length, remaining)) return fail("unreadable Content-Length");
            if (remaining > max_http_answer_body) return fail("Content-Length over the limit");
            current = step::length_body;
        } else {
            current = step::close_body;
        }
    }
    switch (current) {
    case step::chunk_size:
    case step::chunk_data:
        return frame_chunks(input, at_end);
    case step::length_body: {
        const int take = int(std::min<int64_t>(remaining, input.length()));
        answer_body += input.leftstr(take);
        input = input.midstr(take);
        remaining -= take;
        if (remaining == 0) {
            current = step::done;
            return result::complete;
        }
        if (!at_end) return result::incomplete;
        // A body cut short by the close is not delivered.
        answer_body.clear();
        current = step::done;
        return result::complete;
    }
    case step::close_body:
        if (int64_t(answer_body.length()) + input.length() > max_http_answer_body) return fail("answer over the limit");
        answer_body += input;
        input.clear();
        if (!at_end) return result::incomplete;
        current = step::done;
        return result::complete;
    default:
        return result::complete;
    }
}

http_answer_framer::result http_answer_framer::frame_chunks(str& input, bool at_end)
{
    for (;;) {
        if (current == step::chunk_data) {
            // The data, then the two bytes that end it (not looked at).
            if (remaining > 2) {
                const int take = int(std::min<int64_t>(remaining - 2, input.length()));
                answer_body += input.leftstr(take);
                input = input.midstr(take);
                remaining -= take;
            }
            if (remaining <= 2) {
                const int skip = int(std::min<int64_t>(remaining, input.length()));
                input = input.midstr(skip);
                remaining -= skip;
            }
            if (remaining > 0) break;
            current = step::chunk_size;
        }
        const int line_end = input.find("\r\n");
        if (line_end < 0) {
            if (input.length() > max_header_block) return fail("chunk size line too long");
            break;
        }
        int64_t size = 0;
        if (!read_hex(input.leftstr(line_end).field(0, ';').trim(line_blanks), size))
            return fail("unreadable chunk size");
        if (int64_t(answer_body.length()) + size > max_http_answer_body) return fail("chunked answer over the limit");
        input = input.midstr(line_end + 2);
        if (size == 0) {
            // Trailers, if any, stay in the input.
            current = step::done;
            return result::complete;
        }
        remaining = size + 2;
        current = step::chunk_data;
    }
    if (!at_end) return result::incomplete;
    // The connection ended inside the body: the chunks that arrived.
    current = step::done;
    return result::complete;
}

bool parse_http_body(str& input, bool at_end, str& head, str& body)
{
    http_answer_framer framer;
    str rest = input;
    if (framer.feed(rest, at_end) != http_answer_framer::result::complete) return false;
    input = rest;
    head = framer.head();
    body = framer.body();
    return true;
}
