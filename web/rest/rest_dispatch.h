// The one entry of the REST interface under "/rest/": the path decoded into
// elements, the routing tables of the domain, account, other and system
// roots, the replies every resource shares, and the two small resources the
// dispatcher answers itself (a queue's report mail, a hunt group's dial).
// Control half, ctrl_run_mutex held by the router for the whole request;
// nothing is kept between requests.
#pragma once
#include <map>
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;

// What a routed request hands its resource: the terms the router worked out
// and the elements the resource's row of the tables names, in order (an
// element the path does not hold is an empty text).
struct rest_call {
    str method;
    str body;
    str content_type;
    str host;
    int domain = 0;
    int account = 0;
    std::vector<str> args;
    // The element a row passes as a list ("recs", "translation", "help").
    std::vector<str> list;
};

using rest_handler = void (*)(http_request& connection, const rest_call& call);

// Where a path leads: the resource's key ("system/config", "domain/moh",
// "account/list", "user/message", ...) and its call; an empty key when the
// path cannot be routed.
struct rest_target {
    str key;
    rest_call call;
    // The path named a domain or account that does not exist: only a system
    // administrator is told so; anyone else gets the refusal an existing
    // name would give, so that guessing names teaches nothing.
    bool unknown_name = false;
};

// The path's elements: split at '/', runs of '/' collapsing, then each
// decoded as a form value ('+' a blank, "%xx" its byte, '=' a colon).
std::vector<str> rest_path_elements(const str& path);

// The routing decision for the elements, with the session's domain and the
// account its "id" variable names (0 each without a session).
rest_target route_rest_path(const std::vector<str>& elements, int session_domain, int session_account)
    REQUIRES(ctrl_run_mutex);

// The resources built so far by key; a routed key without an entry is
// answered 404 "notfound" like a path that cannot be routed.
const std::map<str, rest_handler>& rest_handlers();

// The router's REST door: routes and answers one request.
void handle_rest_request(http_request& connection, const str& method, const str& path, const str& body,
                         const str& content_type, const str& host) REQUIRES(ctrl_run_mutex);

// The shared replies, all with "Cache-Control: no-cache": 200 "Ok" with the
// JSON text, 403 "Permission Denied" and 404 "notfound" with empty bodies.
void rest_reply(http_request& connection, const str& json) REQUIRES(ctrl_run_mutex);
void rest_refuse(http_request& connection) REQUIRES(ctrl_run_mutex);
// A request that changed nothing says so with its status and reason, and
// why in words ({"error": ...}), never 200 "true" or "{}": 404 "notfound"
// for a row or domain that is not there, 403 "Permission Denied" for one
// the caller may not change, 409 "Conflict" for a job of the domain that
// is already running, 400 "Bad Request" for a body that is not of the form
// the resource takes.
enum class rest_unchanged { no_such, refused, busy, bad_value };
void rest_changed_nothing(http_request& connection, rest_unchanged why, const str& words) REQUIRES(ctrl_run_mutex);
void rest_not_found(http_request& connection) REQUIRES(ctrl_run_mutex);
// A change that could not be written to disk: 500 with
// {"error": "not stored: ..."}. rest_reply answers so by itself when a row
// write of the running handler failed.
void rest_not_stored(http_request& connection) REQUIRES(ctrl_run_mutex);
// The gate of the resources only system administrators may use: true for
// one, else the request is refused with 403.
bool admit_system_admin(http_request& connection) REQUIRES(ctrl_run_mutex);
// The gate of changes to the installation's own page copies (no domain, no
// account): every administrator's browser runs them, the super
// administrator's among them, so only he stores or removes one. True for
// him; for anybody else 403 with {"error": ...} saying so.
bool admit_installation_page_change(http_request& connection) REQUIRES(ctrl_run_mutex);
// A method the resource does not serve: "REST: Unsupported call" (with " for "
// and the description when there is one) in the system log and, when
// to_domain_log, in the log of the connection's session domain; then 404.
void rest_unsupported(http_request& connection, const char* description, bool to_domain_log)
    REQUIRES(ctrl_run_mutex);
// The same with the log line also in the given domain's log (none for 0):
// the resources that name their domain in the path log to that one.
void rest_unsupported_in(http_request& connection, const char* description, int log_domain)
    REQUIRES(ctrl_run_mutex);

// The domain administrator's check and the method rule of a domain's rows:
// true when the caller is to be served, with reads telling GET from POST and
// PUT; otherwise the answer is sent: 403 to another caller, and for another
// method the unsupported call with its description.
bool rest_domain_admin_admitted(http_request& connection, const rest_call& call, const char* unsupported,
                                bool& reads) REQUIRES(ctrl_run_mutex);

// The queue's report mail to the address of element 4 (any method; 200 with
// an empty body whether or not the caller may send it) and the hunt group's
// call to element 4 (GET).
void rest_queue_email(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
void rest_hunt_dial(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex);
