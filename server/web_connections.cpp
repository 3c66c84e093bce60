// A web connection reads a request up to its blank line, answers 503
// and shuts its write side, then waits for the peer's close (or its idle
// timer) before the main loop deletes the connection.
#include "server/web_connections.h"

#include <sys/socket.h>

#include "core/string/str.h"
#include "runtime/log/log.h"
#include "runtime/timer/callback_argument.h"
#include "server/settings.h"
#include "server/web_tls.h"

namespace {

constexpr int default_idle_seconds = 60;
// A request head longer than this is answered as it stands.
constexpr int max_request_text = 16384;

void log_web(int level, const str& text)
{
    if (log_enabled(log_category::WEBSERVER, level)) log_add_message(log_category::WEBSERVER, level, 0, text, empty_str);
}

void idle_expired(int32_t id)
{
    delete_connection(id);
}

void request_overdue(int32_t id)
{
    if (http_requests.find(id) == http_requests.end()) return;
    log_web(5, str::sprintf("HTTP connection %d sent no complete request within %d s",
                            str::make_arg(int(id)), str::make_arg(request_head_seconds)));
    delete_connection(id);
}

// The peer keeps its side open until it has read the answer; shutting only
// our side lets it see the end without losing what it was sent.
void shut_write_side(http_request& request)
{
    request.end_pending = false;
    const int fd = request.socket.get_socket();
    if (fd >= 0) ::shutdown(fd, SHUT_WR);
}

void answer(http_request& request)
{
    request.answered = true;
    request.request_text.clear();
    const str text(unavailable_answer);
    if (request.use_tls) {
        const str output = request.session ? send_web_tls(*request.session, text, true) : str();
        if (!output.empty()) request.socket.send(output);
    } else {
        request.socket.send(text);
    }
    if (request.socket.output_pending()) request.end_pending = true;
    else shut_write_side(request);
    // A client that keeps the connection after its answer holds the slot
    // only as long as one waiting for its next request would.
    arm_request_deadline(request);
}

bool head_complete(const str& text)
{
    return text.find("\r\n\r\n") >= 0 || text.find("\n\n") >= 0;
}

}  // namespace


const char* const unavailable_answer =
    "HTTP/1.1 503 Service Unavailable\r\n"
    "Content-Type: text/plain\r\n"
    "Content-Length: 25\r\n"
    "Connection: close\r\n"
    "\r\n"
    "503 Service Unavailable\r\n";

std::map<int32_t, http_request>& http_requests = *new std::map<int32_t, http_request>;
int request_head_seconds = 15;

http_request::~http_request()
{
    if (session) close_web_tls_session(session);
}

void http_request::accept(const tcp_tls_socket& listener)
{
    socket.accept(listener.listener);
}

void http_request::start_tls(bool request_certificate)
{
    if (!session) session = open_web_tls_session(request_certificate);
}

bool http_request::on_writable()
{
    if (end_pending && !socket.output_pending()) shut_write_side(*this);
    return false;
}

void delete_connection(int32_t id)
{
    auto found = http_requests.find(id);
    if (found == http_requests.end()) return;
    log_web(6, str::sprintf("Delete HTTP connection %d", str::make_arg(int(id))));
    http_requests.erase(found);
}

void on_input(http_request& request, const str& data)
{
    // No LDAP server yet: nothing a client could be told.
    if (request.protocol != 0) {
        delete_connection(request.connection_id);
        return;
    }
    str plain = data;
    if (request.use_tls) {
        if (!request.session) {
            delete_connection(request.connection_id);
            return;
        }
        str output;
        bool failed = false;
        plain = receive_web_tls(*request.session, data, output, failed);
        if (!output.empty()) request.socket.send(output);
        if (failed) {
            delete_connection(request.connection_id);
            return;
        }
    }
    // After the answer whatever still comes is read and dropped, so that
    // closing never resets a connection with unread data.
    if (request.answered || plain.empty()) return;
    const int room = max_request_text - request.request_text.length();
    request.request_text += plain.leftstr(room > 0 ? room : 0);
    if (head_complete(request.request_text) || request.request_text.length() >= max_request_text) answer(request);
}

void reset_idle_timeout(http_request& request)
{
    int seconds = ctrl_read_registry(setting::web_timeout).to_int();
    if (seconds <= 0) seconds = default_idle_seconds;
    set_streaming_timeout(request, seconds);
}

void set_streaming_timeout(http_request& request, int seconds)
{
    request.idle_timer.callback(http_thread_queue, rtimestamp::s2ticks(seconds),
                                callback_argument(idle_expired, request.connection_id));
}

void arm_request_deadline(http_request& request)
{
    request.request_deadline.callback(http_thread_queue, rtimestamp::s2ticks(request_head_seconds),
                                      callback_argument(request_overdue, request.connection_id));
}
