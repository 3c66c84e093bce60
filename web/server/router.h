// The HTTP request router: every complete request of an HTTP or HTTPS
// connection comes here once. It binds the request to its session by the
// cookie, upgrades the connection to WebSocket when asked, rewrites the bare
// paths phones fetch, parses the parameters and hands the request to exactly
// one handler by a fixed order of tests. The handlers of this library it
// calls directly (through a seam the dispatch tests replace); those of
// features above it are members of web_router_hooks, which the wiring fills.
// ctrl_run_mutex held.
#pragma once
#include <cstdint>
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// What the router worked out of one request; the handlers read these terms
// instead of parsing the request again.
struct routed_request {
    // The request line, header block and body as they came.
    str text;
    // First word of the request line ("GET", "POST", ...).
    str method;
    // The request target as sent (leading '/' and query included).
    str target;
    // Media type of Content-Type (or "c"): lower case, without parameters.
    str content_type;
    // The target without its leading '/' characters, after the rewriting of
    // provisioning and folder paths; query included.
    str path;
    // The path up to its first '?' or '&'.
    str resource;
    // The resource up to its first '/'.
    str first_segment;
    // The resource, "welcome.htm" when that is empty.
    str url;
    // What follows the blank line that ends the header block.
    str body;
};

// The router's handlers of this library, which it calls directly. A seam:
// the dispatch tests point members at recorders (a null one answers "404
// Not Found", a null parameter_login declines); it starts at the real
// functions, and real_web_router_handlers() gives them back.
struct web_router_handlers {
    // "post.htm" without a session: a script's request with its credentials
    // in the parameters, answered with the rights of that login.
    void (*post_login)(http_request& connection, const routed_request& request) = nullptr;
    // Click to call ("remote_call.htm") and the call state of an extension
    // ("call_state.htm").
    void (*remote_call)(http_request& connection, const routed_request& request) = nullptr;
    void (*call_state)(http_request& connection, const routed_request& request) = nullptr;
    // A request without a session that asks for Basic authentication of
    // itself (parameter "auth"): the page, or the challenge.
    void (*basic_auth_request)(http_request& connection, const routed_request& request) = nullptr;
    // The login form's parameters ("page", "username", "password"): true
    // when the login succeeded and was answered.
    bool (*parameter_login)(http_request& connection, const routed_request& request) = nullptr;
    // The last steps: a session that is not logged in (the free pages or the
    // login form), a logged-in session (pages, forms and uploads), and a
    // request without a session (free pages or a redirect to the login).
    void (*login_pages)(http_request& connection, const routed_request& request) = nullptr;
    void (*session_request)(http_request& connection, const routed_request& request) = nullptr;
    void (*visitor_request)(http_request& connection, const routed_request& request) = nullptr;
};
extern web_router_handlers web_router_own;
web_router_handlers real_web_router_handlers();

// Handlers of the features above this library. A null member answers its
// requests "404 Not Found"; the members that may decline a request
// (returning false) let the router go on when null. Filled by the wiring
// with one install_boundary; called with ctrl_run_mutex held.
struct web_router_duties {
    // "playpage.wav": a file played to a paging account.
    void (*play_page)(http_request& connection, const routed_request& request) = nullptr;
    // The audio URLs and the downloads and graphs of a session: true when
    // served, false when the session may not have it.
    bool (*audio_endpoint)(http_request& connection, const routed_request& request) = nullptr;
    bool (*download)(http_request& connection, const routed_request& request) = nullptr;
    // The form handler: a logged-in session's form post, or a page request
    // with parameters, for the named page; it acts and answers. While it is
    // null the page is served and nothing acts.
    void (*post_file)(http_request& connection, const str& url) = nullptr;
};
extern web_router_duties web_router_hooks;

// Requests routed since start, responses the router ignores included; never
// reset (the statistics take differences).
extern uint64_t http_request_count;
uint64_t web_requests_routed();
// The same for the requests of a domain's session, by domain (the traffic
// of the domains in an administrator's reach); the counts of removed
// domains go.
void web_requests_routed_by_domain(std::map<int, uint64_t>& counts) REQUIRES(ctrl_run_mutex);

// Routes one complete request (request line, header block and body).
void handle_http_request(http_request& connection, const str& request_text) REQUIRES(ctrl_run_mutex);
