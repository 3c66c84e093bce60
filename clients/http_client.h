// The control half's asynchronous HTTP and HTTPS client. A feature hands
// over one request with a completion callback and an opaque context text
// and returns at once; the answer, or a failure status, reaches the callback
// later from the main loop, the control timers or a DNS answer. Requests of
// one scheme text and server address share one connection entry and run
// one after the other in the order queued; each entry's queue is bounded by
// setting max_web_requests. Everything runs with ctrl_run_mutex held.
#pragma once
#include "clients/http_text.h"
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The completion: context, address and upload file of the request, the
// status, the answer body and its headers. Failures come as 408 (time-out),
// 404 (no address for the host, or an address that names no server, such
// as a port outside 1 to 65535, which nothing is sent to), 500 (closed before an answer, an answer
// that cannot be framed, or a target that is one of this server's own
// listening ports, which nothing is sent to), 503 (the server's certificate failed the
// check) and 525 (the server answered the TLS handshake in plain text: no TLS
// server listens there), with an empty body and no headers.
using webclient_callback = void (*)(const str& context, const str& address, const str& upload_file, int status,
                                    const str& body, const http_headers& headers);

// scheme: "http" or "https", optionally followed by ":nocert" (TLS without
// checking the server's certificate). address: host and port. headers:
// extra lines, each ending in CR LF. Time-outs in milliseconds: the connect
// one covers look-up, connect and handshake up to the first answer byte,
// the read one each pause in the answer.
void queue_web_request(int log_domain_id, const str& context, const str& scheme, const str& address, const str& path,
                       const str& method, const str& body, const str& headers, webclient_callback callback,
                       int connect_timeout, int read_timeout) REQUIRES(ctrl_run_mutex);
// queue_web_request with both time-outs at 15 s.
void send_web_request(int log_domain_id, const str& context, const str& scheme, const str& address, const str& path,
                      const str& method, const str& body, const str& headers, webclient_callback callback)
    REQUIRES(ctrl_run_mutex);
// An HTTPS request whose server must present a chain that leads to that CA
// (DER) and to no other; the store's trusted entries play no part in it.
void send_web_request_anchored(int log_domain_id, const str& context, const str& address, const str& path,
                               const str& method, const str& body, const str& headers, webclient_callback callback,
                               const str& ca_der) REQUIRES(ctrl_run_mutex);
// A request whose body is the named file; TLS only when scheme is exactly
// "https".
void send_web_upload(int log_domain_id, const str& context, const str& scheme, const str& address, const str& path,
                     const str& method, const str& headers, webclient_callback callback, const str& upload_file)
    REQUIRES(ctrl_run_mutex);
// A GET with "Accept: */*".
void send_web_get(int log_domain_id, const str& context, const str& scheme, const str& address, const str& path,
                  webclient_callback callback) REQUIRES(ctrl_run_mutex);
// A GET of an "http://" or "https://" URL; any other URL is logged and
// dropped without a callback.
void web_get_url(int log_domain_id, const str& context, const str& url, webclient_callback callback)
    REQUIRES(ctrl_run_mutex);

// The memory report's line: the requests held in every queue, then
// " address:count" for each address requests were offered to (the most
// recent ones, a bounded number).
str web_requests_size() REQUIRES(ctrl_run_mutex);

// The main loop's part: states every entry's socket for the next wait and
// removes the idle entries ("Closing connection %s"), then serves the
// sockets the wait found ready.
void watch_web_clients() REQUIRES(ctrl_run_mutex);
void serve_web_clients() REQUIRES(ctrl_run_mutex);

// The DNS answers tagged "wc": key is the connection entry's name.
void webclient_dns_answer(const str& key, const str& type, const str& host, const str& result)
    REQUIRES(ctrl_run_mutex);

// Connection entries alive, for tests and the report.
int web_client_entries() REQUIRES(ctrl_run_mutex);
