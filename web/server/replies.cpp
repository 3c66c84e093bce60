// The reply functions of the web server: status lines, pages, content,
// files, audio heads, redirects, error pages and the Basic challenge, each
// assembled whole and handed to http_request::send once. Outside texts are
// escaped where they are placed, so no caller can forget it.
#include "web/server/replies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/string/xml_escape.h"
#include "core/text/picture_type.h"
#include "media/audio/wav_stream.h"
#include "runtime/clock/calendar.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/net/access_list.h"
#include "runtime/sync/boundary.h"
#include "server/command_line.h"
#include "server/web_tls.h"
#include "web/server/page_serving.h"

namespace {

// Every redirect is held back this long, so that a loop of redirects costs
// its client time rather than the server work.
constexpr int redirect_hold_seconds = 1;

const char* const day_names[7] = {"Sun, ", "Mon, ", "Tue, ", "Wed, ", "Thu, ", "Fri, ", "Sat, "};
const char* const month_names[12] = {"-Jan-", "-Feb-", "-Mar-", "-Apr-", "-May-", "-Jun-",
                                     "-Jul-", "-Aug-", "-Sep-", "-Oct-", "-Nov-", "-Dec-"};

str two_digits(int value)
{
    return str(value, 2);
}

bool ends_with(const str& name, const char* ending, int length)
{
    return name.length() >= length && name.rightstr(length) == ending;
}

}  // namespace

// The web file store and the page engine (page_serving.h) are registered
// here, with the replies that every web server links, so that the start-up
// check sees them whether or not anything serves a page yet.
web_file_duties web_file_hooks;
VANTREL_BOUNDARY(web_file_hooks, get_web_file, get_domain_web_file, delete_file, render_page)

str format_http_date(int64_t seconds)
{
    int64_t days = seconds / 86400;
    int64_t in_day = seconds % 86400;
    if (in_day < 0) {
        in_day += 86400;
        days--;
    }
    int64_t year = 0;
    int month = 1, day = 1;
    civil_from_days(days, year, month, day);
    // 1970-01-01 was a Thursday.
    const int weekday = int(((days % 7) + 7 + 4) % 7);
    str date(day_names[weekday]);
    date += two_digits(day);
    date += month_names[(month - 1 + 12) % 12];
    date += str(std::to_string(year).c_str());
    date += ' ';
    date += two_digits(int(in_day / 3600));
    date += ':';
    date += two_digits(int(in_day / 60 % 60));
    date += ':';
    date += two_digits(int(in_day % 60));
    date += " GMT";
    return date;
}

str format_http_date()
{
    return format_http_date(int64_t(atimestamp::now().get_time()));
}

str server_header()
{
    static const str line = str::sprintf("Server: vantrel/%S\r\n", str::make_arg(vantrel_version));
    return line;
}

str mime_type(const str& name)
{
    static const struct {
        const char* ending;
        const char* type;
    } by_ending[] = {
        {".gif", "image/gif"}, {".jpg", "image/jpeg"},    {".png", "image/png"}, {".tif", "image/tiff"},
        {".bmp", "image/bmp"}, {".ico", "image/x-icon"},  {".css", "text/css"},  {".wav", "audio/wav"},
        {".svg", "image/svg+xml"},
    };
    for (const auto& entry : by_ending)
        if (ends_with(name, entry.ending, 4)) return str(entry.type);
    if (ends_with(name, ".js", 3)) return str("application/javascript");
    return str("application/octet-stream");
}

str html_text(const str& text)
{
    return xml_escape(text);
}

str header_text(const str& text)
{
    int keep = 0;
    while (keep < text.length() && text[keep] != '\r' && text[keep] != '\n' && text[keep] != '"') keep++;
    if (keep == text.length()) return text;
    str cleaned = text.leftstr(keep);
    for (int i = keep; i < text.length(); i++) {
        const char c = text[i];
        if (c != '\r' && c != '\n' && c != '"') cleaned += c;
    }
    return cleaned;
}

str media_type_text(const str& text)
{
    int keep = 0;
    while (keep < text.length() && text[keep] != '\r' && text[keep] != '\n') keep++;
    if (keep == text.length()) return text;
    str cleaned = text.leftstr(keep);
    for (int i = keep; i < text.length(); i++)
        if (text[i] != '\r' && text[i] != '\n') cleaned += text[i];
    return cleaned;
}

void http_request::send_response(int code, const str& reason, const str& content_type, const str& body)
{
    send(str::sprintf("%s %d %s\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n", str::make_arg(http_version),
                      str::make_arg(code), str::make_arg(header_text(reason)),
                      str::make_arg(media_type_text(content_type)), str::make_arg(body.length())) +
         body);
}

void http_request::send_response_nocache(int code, const str& reason, const str& content_type, const str& body)
{
    send(str::sprintf("%s %d %s\r\nCache-Control: no-cache\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n",
                      str::make_arg(http_version), str::make_arg(code), str::make_arg(header_text(reason)),
                      str::make_arg(media_type_text(content_type)), str::make_arg(body.length())) +
         body);
}

namespace {

// The answer of send_content; extra_headers (whole lines) go before the
// Content-Type.
str content_reply(const http_request& connection, const str& body, const str& content_type,
                  const str& last_modified, bool keep_alive, const char* extra_headers)
{
    str reply = connection.http_version;
    reply += " 200 Ok\r\nDate: ";
    reply += format_http_date();
    reply += str::sprintf("\r\nContent-Length: %d\r\n", str::make_arg(body.length()));
    reply += server_header();
    // A connection that ends after this answer (the client asked for that,
    // or spoke HTTP/1.0 without asking to keep it) says so (RFC 9112 9.6)
    // instead of promising to stay.
    if (connection.connection_close)
        reply += "Connection: close\r\n";
    else if (keep_alive)
        reply += "Connection: Keep-Alive\r\nKeep-Alive: timeout=15\r\n";
    if (last_modified.empty())
        reply += "Cache-Control: no-cache\r\n";
    else
        reply += str::sprintf("Last-Modified: %s\r\nCache-Control: public\r\n",
                              str::make_arg(header_text(last_modified)));
    reply += extra_headers;
    reply += "Content-Type: ";
    reply += media_type_text(content_type);
    reply += "\r\n\r\n";
    reply += body;
    return reply;
}

}  // namespace

void http_request::send_content(const str& body, const str& content_type, const str& last_modified, bool keep_alive)
{
    send(content_reply(*this, body, content_type, last_modified, keep_alive, ""));
}

bool http_request::send_picture(const str& body)
{
    const str type = picture_image_type(body);
    if (type.empty()) return false;
    // The type is the bytes' own, and the browser is told not to guess
    // another: a file that a browser could read as a page or a script
    // never leaves as a picture.
    send(content_reply(*this, body, type, str(), true, "X-Content-Type-Options: nosniff\r\n"));
    return true;
}

void http_request::send_page(const str& content_type, const str& attachment_name)
{
    int64_t length = 0;
    for (const str& part : page_parts) length += part.length();
    str head = http_version;
    head += " 200 Ok\r\nDate: ";
    head += format_http_date();
    head += "\r\nContent-Type: ";
    head += media_type_text(content_type);
    head += "\r\nCache-Control: no-cache\r\nCache-Control: no-store\r\n";
    head += server_header();
    if (!attachment_name.empty())
        head += str::sprintf("Content-Disposition: attachment; filename=\"%s\"\r\n",
                             str::make_arg(header_text(attachment_name)));
    for (const str& cookie : set_cookies) head += str::sprintf("Set-Cookie: %s\r\n", str::make_arg(header_text(cookie)));
    set_cookies.clear();
    head += "Content-Length: ";
    head += str(std::to_string(length).c_str());
    head += "\r\n\r\n";
    // The head and the pieces are queued unjoined and written together: a
    // page that fits the socket leaves in one write, without the main loop
    // watching for room; the rest follows as the socket drains.
    queue_output(head);
    for (const str& part : page_parts) queue_output(part);
    page_parts.clear();
    if (!is_tls || tls_session) flush();
}

void http_request::send_wav()
{
    str head = http_version;
    head += " 200 Ok\r\nDate: ";
    head += format_http_date();
    head += "\r\n";
    head += server_header();
    head += str::sprintf("Cache-Control: no-cache\r\nContent-Type: audio/wav\r\nContent-Length: %d\r\n\r\n",
                         str::make_arg(wav().size()));
    send(head);
}

bool http_request::send_file(const str& path, const str& content_type)
{
    str name = path;
    name += char(0);
    // Not blocking on open: a FIFO named by the path would otherwise hold
    // the main loop until a writer came.
    const int fd = ::open(name.get_chars(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    return send_open_file(fd, path, content_type);
}

// Files up to one TLS record's plaintext are sent whole with their head.
constexpr int64_t small_file_bytes = 16384;

bool http_request::send_open_file(int fd, const str& path, const str& content_type)
{
    struct stat status {};
    // Only a regular file has a length to announce and an end to reach.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    // A small file goes out with its head in one write (one TLS record
    // over HTTPS) rather than as a head and a stream a loop cycle later.
    str body;
    if (status.st_size > 0 && status.st_size <= small_file_bytes) {
        body.writable(int(status.st_size));
        const ssize_t n = ::pread(fd, body.get_writable_bytes(), size_t(status.st_size), 0);
        // A file that changed under the read is streamed as before.
        if (n == status.st_size) ::close(fd);
        else body.clear();
    }
    if (body.empty()) stream_file(*this, fd, int64_t(status.st_size));
    if (log_wanted_with_domain(log_category::WEBSERVER, 6, domain))
        log_web(6, domain, str::sprintf("HTTP Request %s", str::make_arg(path)));
    str head = http_version;
    head += " 200 Ok\r\nDate: ";
    head += format_http_date();
    head += "\r\nContent-Length: ";
    head += str(std::to_string(int64_t(status.st_size)).c_str());
    head += "\r\n";
    head += server_header();
    head += "Content-Type: ";
    head += media_type_text(content_type);
    head += "\r\n\r\n";
    head += body;
    send(head);
    return true;
}

void http_request::send_redirect(const str& location)
{
    slowdown(*this, redirect_hold_seconds);
    skip_depth = 0;
    const str body = str::sprintf("<html><head>\r\n<title>Redirect</title>\r\n</head><body>\r\nIf you don't get redirected "
                                  "automatically, please click <a href=\"%s\">here</a>\r\n</body></html>\r\n",
                                  str::make_arg(html_text(location)));
    // A login's new session id goes out with the redirect to its first page.
    str cookies;
    for (const str& cookie : set_cookies) cookies += str::sprintf("Set-Cookie: %s\r\n", str::make_arg(header_text(cookie)));
    set_cookies.clear();
    send(str::sprintf("%s 302 Moved Temporarily\r\nLocation: %s\r\n%sContent-Type: text/html\r\n"
                      "Cache-Control: no-cache\r\nCache-Control: no-store\r\nContent-Length: %d\r\n\r\n",
                      str::make_arg(http_version), str::make_arg(header_text(location)), str::make_arg(cookies),
                      str::make_arg(body.length())) +
         body);
}

void http_request::send_see_other(const str& location)
{
    skip_depth = 0;
    str cookies;
    for (const str& cookie : set_cookies) cookies += str::sprintf("Set-Cookie: %s\r\n", str::make_arg(header_text(cookie)));
    set_cookies.clear();
    send(str::sprintf("%s 303 See Other\r\nLocation: %s\r\n%sCache-Control: no-store\r\nContent-Length: 0\r\n\r\n",
                      str::make_arg(http_version), str::make_arg(header_text(location)), str::make_arg(cookies)));
}

void http_request::send_error_page(const str& status, const str& heading, const str& detail)
{
    send_error_page(status, heading, detail, str());
}

void http_request::send_error_page(const str& status, const str& heading, const str& detail, const str& way_back)
{
    const str advice = way_back.empty()
                           ? str("<p>Please ask your system administrator to check the log file.</p>")
                           : str::sprintf("<p><a href=\"%s\" id=\"way_back\">Back to your own pages</a></p>",
                                          str::make_arg(html_text(way_back)));
    const str body = str::sprintf("<html><head>\r\n<title>Error</title>\r\n</head><body>\r\n<h1>%s</h1>\r\n<b>%s</b>\r\n"
                                  "%s\r\n</body></html>\r\n",
                                  str::make_arg(html_text(heading)), str::make_arg(html_text(detail)),
                                  str::make_arg(advice));
    send(str::sprintf("%s %s\r\nContent-Type: text/html\r\nCache-Control: no-cache\r\nCache-Control: no-store\r\n"
                      "Content-Length: %d\r\n\r\n",
                      str::make_arg(http_version), str::make_arg(header_text(status)),
                      str::make_arg(body.length())) +
         body);
}

void http_request::send_unauthorized(const str& realm, int failure_weight)
{
    authentication_result(rtimestamp::now(), conn.get_peer(), failure_weight, bw_transport::control, str());
    send(str::sprintf("%s 401 Unauthorized\r\nWww-Authenticate: Basic REALM=\"%s\"\r\nContent-Type: text/plain\r\n"
                      "Content-Length: 22\r\n\r\nUnauthorized request\r\n",
                      str::make_arg(http_version), str::make_arg(header_text(realm))));
}
