// The router's doors to the programmatic services: the REST API (paths under
// "rest"), SOAP (XML bodies) with its trusted clients, the JSON actions of
// the administration client (JSON bodies) and phone provisioning over HTTP
// (paths under "provisioning" and "prov"). Each door does the router's part
// (content type, host, trust, the session a SOAP request runs with, the
// domain of a provisioning request) and hands the request to its service
// through api_service_hooks; a service not installed is answered 404.
// ctrl_run_mutex held throughout. None of these functions ends the answer
// (end_answer): the router does once the branch has finished.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class http_request;
class session;

// The services behind the doors, filled by the wiring; every member is
// called with ctrl_run_mutex held.
struct api_service_duties {
    // Answers one REST request itself: resource is the path without its
    // leading '/' characters and its query ("rest/a/b"); content type and
    // host lower-cased and trimmed.
    void (*handle_rest_request)(http_request& connection, const str& method, const str& resource, const str& body,
                                const str& content_type, const str& host) = nullptr;
    // Performs a SOAP or CSTA-XML request with the rights of the session and
    // fills the status code, reason and reply body (code comes in as 200).
    void (*handle_soap_request)(session& web_session, const str& body, int& code, str& reason, str& reply) = nullptr;
    // Performs the JSON body's action; code comes in as 200 and reason as
    // "Ok". session_type is a session::session_t value: 0 for a client that
    // soap_trusted_ip trusts, 4 for any other.
    void (*handle_json_action)(http_request& connection, int session_type, const str& body, int& code, str& reason,
                               str& reply) = nullptr;
    // Finds, authenticates and sends the provisioning file for the name; the
    // parameters carry "body", "resource" (the raw request target), "host"
    // and "user-agent" besides the request's own.
    void (*serve_provisioning_request)(http_request& connection, const str& file, const str& request_text,
                                       const std::map<str, str>& parameters) = nullptr;
};
extern api_service_duties api_service_hooks;

// First segment "rest" (whatever the content type): to the REST service.
void rest_hand_off(http_request& connection, const str& method, const str& resource, const str& body)
    REQUIRES(ctrl_run_mutex);

// Content type "text/xml" or "application/xml". A client that
// soap_trusted_ip does not trust is logged and false returned: the router
// goes on with the request as with any other of its path. A trusted one is
// answered (its live session's rights, or a super administrator's for this
// one request) and true returned.
bool soap_hand_off(http_request& connection, const str& body) REQUIRES(ctrl_run_mutex);

// Content type "application/json": to the JSON actions, answered as
// "application/json".
void json_hand_off(http_request& connection, const str& body) REQUIRES(ctrl_run_mutex);

// First segment "provisioning" or "prov", after the router has parsed the
// parameters into connection.args: the connection takes the domain of the
// Host header, the parameters the provisioning values, and the service the
// file name (the resource without its first segment) with the whole request
// text (request line through body).
void provisioning_hand_off(http_request& connection, const str& resource, const str& body, const str& message)
    REQUIRES(ctrl_run_mutex);

// The reply of a door whose service is not there: "404 Not Found".
void answer_not_found(http_request& connection) REQUIRES(ctrl_run_mutex);
