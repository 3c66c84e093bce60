#include "clients/http_client.h"

#include <cstdio>
#include <deque>
#include <map>
#include <memory>

#include "crypto/md5.h"
#include "crypto/tls/tls.h"
#include "ctrl/dns_link.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/server_address.h"
#include "runtime/net/tcp_socket.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/callback_argument.h"
#include "runtime/timer/timeout.h"
#include "server/listening_ports.h"
#include "server/run_server.h"

namespace {

constexpr int default_timeout_ms = 15000;
// How long an HTTP/1.1 connection stays open for a later request.
constexpr int idle_keep_ms = 10000;
constexpr int upload_block_bytes = 60000;
// Answers below 200 that are not interim ones (a head without a number) a
// request may get before it fails with 500: a server that answers every
// attempt so would otherwise keep it cycling.
constexpr int max_restarts = 2;
// Addresses whose offered requests the memory report counts; the oldest
// leaves when a new one comes.
constexpr size_t max_counted_addresses = 1000;

struct webclient_request {
    str context{};
    str address{};
    str path{};
    str method{};
    str body{};
    str headers{};
    str upload_file{};
    webclient_callback callback = nullptr;
    int use_tls = 0;
    int log_domain_id = 0;
    int connect_timeout = default_timeout_ms;
    int read_timeout = default_timeout_ms;
    bool check_cert = true;
    int restarts = 0;
    // DER of the only CA the server's chain may lead to; empty: the store.
    str trust_anchor{};
};

// One connection entry: the queue of one scheme text and address, served
// one request at a time.
struct webclient {
    enum : int { idle = 0, resolving = 1, connecting = 2, sent = 3 };

    str name;
    tcp::connection conn;
    std::deque<webclient_request> requests;
    std::unique_ptr<tls> tls_session;
    bool use_tls = false;
    str target_ip;
    int port = 0;
    str inbuf;
    http_answer_framer framer;
    timeout timer;
    bool http11 = false;
    // Whether the connection's TLS session has had input yet.
    bool tls_input_seen = false;
    int state = idle;
    dns_waiting dns;

    bool disposable() const { return state == idle && !timer.pending(); }
};

std::map<str, webclient>& webclients()
{
    static std::map<str, webclient>& entries = *new std::map<str, webclient>;
    return entries;
}

struct offered_counts {
    std::map<str, int> by_address;
    std::deque<str> order;
};

offered_counts& offered()
{
    static offered_counts& counts = *new offered_counts;
    return counts;
}

bool log_wanted(int level, int domain)
{
    return log_enabled(log_category::WEBCLIENT, level) ||
           (domain > 0 && log_enabled_for_domain(log_category::WEBCLIENT, level, domain));
}

void log_client(int level, int domain, const str& text, const str& detail = str())
{
    log_add_with_domain(log_category::WEBCLIENT, level, domain, text, detail);
}

int head_domain(const webclient& entry)
{
    return entry.requests.empty() ? 0 : entry.requests.front().log_domain_id;
}

// The request as the log shows it: credentials and cookies as "***". Query
// strings and form bodies carry tokens, codes and secrets of the services
// that speak them (CRM sessions, OAuth2 codes), so their values are hidden
// too; the path and every other header stay readable.
str request_for_log(const str& text)
{
    const int head_end = text.find("\r\n\r\n");
    if (head_end < 0) return text;
    str shown;
    bool form_body = false;
    for (int at = 0; at <= head_end;) {
        int end = text.midstr(at).find("\r\n");
        end = end < 0 ? head_end : at + end;
        const str line = text.midstr(at, end - at);
        const str name = line.field(0, ':').trim(str(" \t"));
        if (at == 0) {
            // "METHOD path?query HTTP/1.1"
            const int query = line.find("?");
            const int version = line.rfind(" ");
            shown += query >= 0 && version > query ? line.leftstr(query) + "?***" + line.midstr(version) : line;
        } else if (name.equals_nocase("authorization") || name.equals_nocase("proxy-authorization") ||
                   name.equals_nocase("cookie")) {
            shown += name + ": ***";
        } else {
            if (name.equals_nocase("content-type") &&
                line.midstr(line.find(":") + 1).trim(str(" \t")).to_lower().find("application/x-www-form-urlencoded") == 0)
                form_body = true;
            shown += line;
        }
        shown += "\r\n";
        at = end + 2;
    }
    const str body = text.midstr(head_end + 4);
    return shown + "\r\n" + (form_body && !body.empty() ? str("***") : body);
}

void count_offer(const str& address)
{
    offered_counts& counts = offered();
    auto found = counts.by_address.find(address);
    if (found != counts.by_address.end()) {
        found->second++;
        return;
    }
    if (counts.order.size() >= max_counted_addresses) {
        counts.by_address.erase(counts.order.front());
        counts.order.pop_front();
    }
    counts.by_address.emplace(address, 1);
    counts.order.push_back(address);
}

void start_head(webclient& entry) REQUIRES(ctrl_run_mutex);
void complete(webclient& entry, int status, const str& body, const http_headers& headers) REQUIRES(ctrl_run_mutex);

void fail(webclient& entry, int status) REQUIRES(ctrl_run_mutex)
{
    complete(entry, status, str(), http_headers());
}

void close_connection(webclient& entry)
{
    entry.conn.close();
    entry.tls_session.reset();
}

void on_timeout(const str& name) REQUIRES(ctrl_run_mutex)
{
    auto found = webclients().find(name);
    if (found == webclients().end()) return;
    webclient& entry = found->second;
    if (entry.state == webclient::idle || entry.requests.empty()) return;
    log_client(7, head_domain(entry), str::sprintf("%s: Timeout", str::make_arg(entry.name)));
    // Whatever the server still sends belongs to the request given up, so
    // the next one starts on a new connection.
    close_connection(entry);
    entry.dns.stop();
    fail(entry, 408);
}

// An address without a host has nothing to look up: 404, told from the
// control timers rather than inside the call that queued the request.
void on_no_host(const str& name) REQUIRES(ctrl_run_mutex)
{
    auto found = webclients().find(name);
    if (found == webclients().end() || found->second.state != webclient::resolving) return;
    fail(found->second, 404);
}

void on_idle_close(const str& name) REQUIRES(ctrl_run_mutex)
{
    auto found = webclients().find(name);
    if (found != webclients().end() && found->second.state == webclient::idle) close_connection(found->second);
}

void arm_timer(webclient& entry, int milliseconds, void (*action)(const str&))
{
    entry.timer.callback(http_thread_queue, int64_t(milliseconds) * 1000000,
                         callback_argument(action, entry.name));
}

void upload_file(webclient& entry, const str& file)
{
    // A name cut from a longer text (an answer's JSON) has no NUL after it.
    const str name = file + nul_str;
    std::FILE* in = std::fopen(name.get_chars(), "rb");
    if (in == nullptr) return;
    static char block[upload_block_bytes];
    for (;;) {
        const size_t count = std::fread(block, 1, sizeof block, in);
        if (count == 0) break;
        const str data(block, int(count));
        entry.conn.send(entry.use_tls && entry.tls_session ? entry.tls_session->send(data) : data);
    }
    std::fclose(in);
}

void send_head(webclient& entry, bool start_tls) REQUIRES(ctrl_run_mutex)
{
    if (entry.requests.empty()) return;
    const webclient_request& head = entry.requests.front();
    const str text = build_http_request({head.address, head.path, head.method, head.body, head.headers,
                                         head.upload_file});
    if (log_wanted(9, head.log_domain_id))
        log_client(9, head.log_domain_id, str::sprintf("%s: Send request", str::make_arg(entry.name)),
                   request_for_log(text));
    entry.state = webclient::sent;
    if (head.use_tls == 1) {
        if (start_tls || !entry.tls_session) {
            log_client(9, head.log_domain_id, str("Initialize TLS connection"));
            entry.tls_session = std::make_unique<tls>();
            entry.tls_input_seen = false;
            tls& session = *entry.tls_session;
            session.set_domain(head.log_domain_id);
            session.set_description(str::sprintf("HTTP %s", str::make_arg(entry.target_ip)));
            // The chain and the name are checked inside the handshake, so no
            // byte of the request leaves before the server has proved it is
            // the host asked for.
            session.set_peer_name(get_host_part(head.address));
            session.verify_certs(head.check_cert);
            session.set_trust_anchor(head.trust_anchor);
            session.start_client();
        }
        entry.conn.send(entry.tls_session->send(text));
    } else {
        entry.conn.send(text);
    }
    if (!head.upload_file.empty()) upload_file(entry, head.upload_file);
}

void connect_entry(webclient& entry) REQUIRES(ctrl_run_mutex)
{
    if (entry.requests.empty()) return;
    entry.state = webclient::connecting;
    const ip_port target(parse_ip_address(entry.target_ip), entry.port);
    if (own_listening_port(target)) {
        // Every request here is sent for someone: an administrator's or a
        // user's action URL, a CRM, a door opener, a record delivery. Sent
        // to the server's own ports, it would arrive from the server's own
        // address, which SOAP, JSON, CSTA and the sign-in guard may trust.
        // No socket: the loop fails the request as a connection closed
        // before an answer.
        log_client(2, head_domain(entry),
                   str::sprintf("%s: Refused to connect to %s port %d, a listening port of this server itself",
                                str::make_arg(entry.name), str::make_arg(entry.target_ip),
                                str::make_arg(entry.port)));
        wake_run_server();
        return;
    }
    log_client(7, head_domain(entry),
               str::sprintf("%s: Connect to %s port %d", str::make_arg(entry.name), str::make_arg(entry.target_ip),
                            str::make_arg(entry.port)));
    entry.conn.connect(target, false);
    // Requests come from call events and DNS answers too, while the loop
    // waits with the sockets it knew: the new one would otherwise wait for
    // the loop's next time-out before its request goes out.
    wake_run_server();
}

void disconnected(webclient& entry) REQUIRES(ctrl_run_mutex);

void start_head(webclient& entry)
{
    if (entry.state != webclient::idle) return;
    entry.inbuf.clear();
    entry.framer.reset();
    entry.http11 = false;
    if (entry.requests.empty()) return;
    const webclient_request& head = entry.requests.front();
    arm_timer(entry, head.connect_timeout, on_timeout);
    if (entry.conn.connected()) {
        send_head(entry, false);
        return;
    }
    entry.use_tls = head.use_tls == 1;
    // The port is read here once, into the 16 bits the socket takes: the
    // own-port check, the connect and the log line all use this value.
    server_address server;
    const str refusal = read_server_address(head.address, entry.use_tls ? 443 : 80, server);
    if (!refusal.empty()) {
        log_client(2, head.log_domain_id,
                   str::sprintf("%s: Refused to connect: %s", str::make_arg(entry.name), str::make_arg(refusal)));
        entry.state = webclient::resolving;
        arm_timer(entry, 0, on_no_host);
        return;
    }
    const str& host = server.host;
    entry.port = server.port;
    if (is_host_name(host)) {
        entry.state = webclient::resolving;
        if (!entry.dns.ask(host, str(dns_tag_webclient) + entry.name)) arm_timer(entry, 0, on_no_host);
        return;
    }
    entry.target_ip = host;
    connect_entry(entry);
}

void complete(webclient& entry, int status, const str& body, const http_headers& headers)
{
    if (entry.requests.empty()) return;
    webclient_request finished = entry.requests.front();
    bool deliver = true;
    int delivered_status = status;
    if (status < 200) {
        // An answer without a final status: the request goes out again, a
        // bounded number of times, and its callback runs only once, at the
        // end.
        if (entry.requests.front().restarts < max_restarts) {
            entry.requests.front().restarts++;
            deliver = false;
        } else {
            delivered_status = 500;
            entry.requests.pop_front();
        }
    } else {
        entry.requests.pop_front();
    }
    bool close = false;
    bool keep_alive = false;
    for (const auto& [name, value] : headers) {
        if (!name.equals_nocase("connection")) continue;
        const str option = value.field(0, ';').trim(str(" \t"));
        close = option.equals_nocase("close");
        keep_alive = option.equals_nocase("keep-alive");
    }
    // An HTTP/1.0 server ends the connection after its answer unless it
    // says otherwise: the next request goes on a new one.
    if (!entry.http11 && !keep_alive) close = true;
    entry.state = webclient::idle;
    entry.timer.clear();
    if (!entry.requests.empty()) {
        if (close) close_connection(entry);
        start_head(entry);
    } else if (close) {
        close_connection(entry);
    } else {
        arm_timer(entry, idle_keep_ms, on_idle_close);
    }
    log_client(7, finished.log_domain_id,
               str::sprintf("%s: Return code %d", str::make_arg(entry.name), str::make_arg(status)));
    if (!deliver || finished.callback == nullptr) return;
    if (delivered_status == status)
        finished.callback(finished.context, finished.address, finished.upload_file, status, body, headers);
    else
        finished.callback(finished.context, finished.address, finished.upload_file, delivered_status, str(),
                          http_headers());
}

// Frames what has arrived; at_end: the connection is gone.
void frame_answer(webclient& entry, bool at_end) REQUIRES(ctrl_run_mutex)
{
    for (;;) {
        const http_answer_framer::result result = entry.framer.feed(entry.inbuf, at_end);
        if (result == http_answer_framer::result::incomplete) return;
        if (result == http_answer_framer::result::failed) {
            log_client(3, head_domain(entry),
                       str::sprintf("%s: Answer refused: %s", str::make_arg(entry.name),
                                    str::make_arg(str(entry.framer.failure()))));
            close_connection(entry);
            fail(entry, 500);
            return;
        }
        const str head = entry.framer.head();
        const str body = entry.framer.body();
        if (log_wanted(9, head_domain(entry)))
            log_client(9, head_domain(entry),
                       str::sprintf("Received %d bytes", str::make_arg(head.length() + body.length())), head);
        const int status = http_status_of(head);
        entry.framer.reset();
        // Interim answers are skipped; the final one follows.
        if (status >= 100 && status < 200 && !at_end) continue;
        const http_headers headers = parse_http_headers(head, entry.http11);
        if (get_http_header(str("connection"), headers) == "close") {
            entry.state = webclient::idle;
            close_connection(entry);
        }
        complete(entry, status, body, headers);
        return;
    }
}

void disconnected(webclient& entry)
{
    log_client(7, 0, str::sprintf("%s: TCP disconnect", str::make_arg(entry.name)));
    entry.timer.clear();
    const bool answer_started = !entry.inbuf.empty() || !entry.framer.head().empty();
    close_connection(entry);
    if (entry.state == webclient::idle || entry.requests.empty()) {
        entry.state = webclient::idle;
        return;
    }
    if (!answer_started) {
        fail(entry, 500);
        return;
    }
    frame_answer(entry, true);
}

void on_input(webclient& entry, const str& data) REQUIRES(ctrl_run_mutex)
{
    if (entry.requests.empty() || entry.state != webclient::sent) return;
    const webclient_request& head = entry.requests.front();
    arm_timer(entry, head.read_timeout, on_timeout);
    if (head.use_tls == 1 && entry.tls_session) {
        tls& session = *entry.tls_session;
        // The first byte a TLS server sends begins a record (content types
        // 20 to 23); any other is a server answering in plain text, such as
        // an HTTP server that answers the ClientHello with 400.
        const bool plain_answer = !entry.tls_input_seen && !data.empty() && (data[0] < 20 || data[0] > 23);
        entry.tls_input_seen = true;
        entry.inbuf += session.receive(data);
        const str reply = session.send(str());
        if (!reply.empty()) entry.conn.send(reply);
        if (session.failed && !session.handshake_done) {
            const bool refused_certificate = head.check_cert && session.server_certificate_refused;
            close_connection(entry);
            if (refused_certificate) {
                log_client(2, head.log_domain_id,
                           str::sprintf("Certificate mismatch for %s", str::make_arg(get_host_part(head.address))));
                fail(entry, 503);
            } else if (plain_answer) {
                log_client(2, head.log_domain_id,
                           str::sprintf("%s answered the TLS handshake in plain text",
                                        str::make_arg(get_host_part(head.address))));
                fail(entry, 525);
            } else {
                fail(entry, 500);
            }
            return;
        }
    } else {
        entry.inbuf += data;
    }
    if (!entry.inbuf.empty()) frame_answer(entry, false);
}

webclient& entry_named(const str& name)
{
    auto [found, created] = webclients().try_emplace(name);
    if (created) found->second.name = name;
    return found->second;
}

void enqueue(webclient& entry, const webclient_request& request) REQUIRES(ctrl_run_mutex)
{
    count_offer(request.address);
    if (!entry.requests.empty())
        log_client(6, request.log_domain_id,
                   str::sprintf("%d more requests pending to %s", str::make_arg(int(entry.requests.size())),
                                str::make_arg(request.address)));
    const int limit = ctrl_read_registry(setting::max_web_requests).to_int();
    if (int(entry.requests.size()) < limit) {
        entry.requests.push_back(request);
        if (entry.state == webclient::idle) start_head(entry);
        return;
    }
    log_client(2, request.log_domain_id,
               str::sprintf("Too many webclient requests, dropping %s%s/%s",
                            str::make_arg(str(request.use_tls == 1 ? "https://" : "http://")),
                            str::make_arg(request.address), str::make_arg(request.upload_file)));
}

// The entry points' common end: the request goes to the entry of its
// scheme text and address.
void queue_request(const str& scheme, const webclient_request& request) REQUIRES(ctrl_run_mutex)
{
    if (request.address.empty()) {
        log_client(2, request.log_domain_id, str("HTTP address is empty"));
        return;
    }
    enqueue(entry_named(scheme + ":" + request.address), request);
}

}  // namespace

void queue_web_request(int log_domain_id, const str& context, const str& scheme, const str& address, const str& path,
                       const str& method, const str& body, const str& headers, webclient_callback callback,
                       int connect_timeout, int read_timeout)
{
    queue_request(scheme, {.context = context,
                           .address = address,
                           .path = path,
                           .method = method,
                           .body = body,
                           .headers = headers,
                           .callback = callback,
                           .use_tls = scheme.word(0, str(":")) == "https" ? 1 : 0,
                           .log_domain_id = log_domain_id,
                           .connect_timeout = connect_timeout,
                           .read_timeout = read_timeout,
                           .check_cert = scheme.word(1, str(":")) != "nocert"});
}

void send_web_request(int log_domain_id, const str& context, const str& scheme, const str& address, const str& path,
                      const str& method, const str& body, const str& headers, webclient_callback callback)
{
    queue_web_request(log_domain_id, context, scheme, address, path, method, body, headers, callback,
                      default_timeout_ms, default_timeout_ms);
}

void send_web_request_anchored(int log_domain_id, const str& context, const str& address, const str& path,
                               const str& method, const str& body, const str& headers, webclient_callback callback,
                               const str& ca_der)
{
    // A connection entry of its own: a session verified against this CA
    // never carries a request that expects the store's trust.
    queue_request(str("https:ca-") + md5_hex(ca_der).leftstr(12), {.context = context,
                                                                   .address = address,
                                                                   .path = path,
                                                                   .method = method,
                                                                   .body = body,
                                                                   .headers = headers,
                                                                   .callback = callback,
                                                                   .use_tls = 1,
                                                                   .log_domain_id = log_domain_id,
                                                                   .trust_anchor = ca_der});
}

void send_web_upload(int log_domain_id, const str& context, const str& scheme, const str& address, const str& path,
                     const str& method, const str& headers, webclient_callback callback, const str& upload_file)
{
    queue_request(scheme, {.context = context,
                           .address = address,
                           .path = path,
                           .method = method,
                           .headers = headers,
                           .upload_file = upload_file,
                           .callback = callback,
                           .use_tls = scheme == "https" ? 1 : 0,
                           .log_domain_id = log_domain_id});
}

void send_web_get(int log_domain_id, const str& context, const str& scheme, const str& address, const str& path,
                  webclient_callback callback)
{
    send_web_request(log_domain_id, context, scheme, address, path, str("GET"), str(), str("Accept: */*\r\n"),
                     callback);
}

void web_get_url(int log_domain_id, const str& context, const str& url, webclient_callback callback)
{
    str scheme;
    str address;
    str path;
    split_url(url, scheme, address, path);
    if (address.empty()) {
        log_client(4, log_domain_id, str::sprintf("HTTP client: Cannot resolve URL %s", str::make_arg(url)));
        return;
    }
    send_web_get(log_domain_id, context, scheme, address, path, callback);
}

str web_requests_size()
{
    ctrl_run_mutex.must_own("web_requests_size", 0);
    int held = 0;
    for (const auto& [name, entry] : webclients()) held += int(entry.requests.size());
    str text = str::sprintf("%d", str::make_arg(held));
    for (const auto& [address, count] : offered().by_address)
        text += str::sprintf(" %s:%d", str::make_arg(address), str::make_arg(count));
    return text;
}

void watch_web_clients()
{
    for (auto found = webclients().begin(); found != webclients().end();) {
        webclient& entry = found->second;
        const int fd = entry.conn.get_socket();
        if (fd >= 0) {
            const bool write = entry.state == webclient::connecting || entry.conn.output_pending();
            if (!watch_client_socket(fd, write)) disconnected(entry);
            ++found;
            continue;
        }
        if (entry.state == webclient::connecting) {
            // A connect that could not even start (refused at once, no
            // socket) is a connection closed before any answer. It is told
            // here, from the loop, so that a request never completes inside
            // the call that queued it.
            disconnected(entry);
            ++found;
            continue;
        }
        if (entry.disposable() && entry.requests.empty()) {
            log_client(7, 0, str::sprintf("Closing connection %s", str::make_arg(entry.name)));
            found = webclients().erase(found);
            continue;
        }
        ++found;
    }
}

void serve_web_clients()
{
    // Callbacks may queue requests, which adds entries but never removes
    // one: the iteration stays valid.
    for (auto& [name, entry] : webclients()) {
        const int fd = entry.conn.get_socket();
        if (fd < 0) continue;
        const unsigned ready = client_socket_ready(fd);
        if (ready == 0) continue;
        if (ready & client_writable) {
            if (entry.state == webclient::connecting) send_head(entry, true);
            else if (entry.conn.output_pending()) entry.conn.send(str());
        }
        if ((ready & client_readable) || !entry.conn.connected()) {
            const str data = entry.conn.recv();
            if (data.empty()) {
                if (entry.conn.connected()) continue;
                disconnected(entry);
                continue;
            }
            on_input(entry, data);
        }
    }
}

void webclient_dns_answer(const str& key, const str& type, const str& host, const str& result)
{
    auto found = webclients().find(key);
    if (found == webclients().end()) return;
    webclient& entry = found->second;
    if (entry.requests.empty()) return;
    log_client(7, head_domain(entry),
               str::sprintf("%s: DNS %s returned %s", str::make_arg(entry.name), str::make_arg(type.to_upper()),
                            str::make_arg(result)));
    if (entry.state != webclient::resolving) return;
    str address;
    switch (entry.dns.answer(type, host, result, address)) {
    case dns_waiting::step::connect:
        entry.target_ip = address;
        connect_entry(entry);
        break;
    case dns_waiting::step::failed:
        fail(entry, 404);
        break;
    default:
        break;
    }
}

int web_client_entries()
{
    return int(webclients().size());
}
