// The router's doors to REST, SOAP, the JSON actions and provisioning.
#include "web/server/api_entries.h"

#include "db/table.h"
#include "pbx/accounts/accounts.h"
#include "runtime/log/log.h"
#include "runtime/net/ip_address.h"
#include "runtime/net/ip_port.h"
#include "runtime/sync/boundary.h"
#include "runtime/sync/mutex.h"
#include "web/server/connection.h"
#include "web/server/request_guards.h"
#include "web/server/session.h"

api_service_duties api_service_hooks;
VANTREL_BOUNDARY(api_service_hooks, handle_rest_request, handle_soap_request, handle_json_action,
                 serve_provisioning_request)

namespace {

const str& value_blanks()
{
    static const str blanks(" \t\r\n");
    return blanks;
}

str header_value(const http_request& connection, const char* name)
{
    return str::find_header_value(connection.headers, str(name), ':', value_blanks());
}

str peer_text(const http_request& connection)
{
    return ip_to_text(connection.conn.get_peer().address, true);
}

void log_api(int category, int level, int domain, const str& text)
{
    if (log_wanted_with_domain(category, level, domain)) log_add_with_domain(category, level, domain, text);
}

bool trusted_client(const http_request& connection) REQUIRES(ctrl_run_mutex)
{
    return is_trusted_soap_client(connection.conn.get_peer(), header_value(connection, "Authorization"),
                                  header_value(connection, "Host"));
}

bool logged_in(session::session_t type)
{
    return type >= session::super_admin && type <= session::user;
}

}  // namespace

void answer_not_found(http_request& connection)
{
    connection.send_response(404, str("Not Found"), str("text/plain"), str());
}

void rest_hand_off(http_request& connection, const str& method, const str& resource, const str& body)
{
    ctrl_run_mutex.must_own();
    if (!api_service_hooks.handle_rest_request) {
        answer_not_found(connection);
        return;
    }
    const str content_type = header_value(connection, "Content-Type").field(0, ';').to_lower().trim(value_blanks());
    const str host = header_value(connection, "Host").to_lower().trim(value_blanks());
    api_service_hooks.handle_rest_request(connection, method, resource, body, content_type, host);
}

bool soap_hand_off(http_request& connection, const str& body)
{
    ctrl_run_mutex.must_own();
    if (!trusted_client(connection)) {
        log_api(log_category::SOAP, 2, connection.domain,
                str::sprintf("SOAP: Request from untrusted IP address %s", str::make_arg(peer_text(connection))));
        return false;
    }
    int code = 200;
    str reason;
    str reply;
    if (!body.empty()) {
        if (!api_service_hooks.handle_soap_request) {
            answer_not_found(connection);
            return true;
        }
        if (session_exists(connection.session_id)) {
            api_service_hooks.handle_soap_request(get_session(connection.session_id), body, code, reason, reply);
        } else {
            log_api(log_category::SOAP, 8, connection.domain,
                    str::sprintf("SOAP: Request from IP address %s without a session",
                                 str::make_arg(peer_text(connection))));
            // A trusted client without a session acts as the super
            // administrator for this one request; the session is never stored.
            session one_request;
            one_request.type = session::super_admin;
            api_service_hooks.handle_soap_request(one_request, body, code, reason, reply);
        }
    }
    connection.send_response(code, reason, str("application/xml"), reply);
    return true;
}

void json_hand_off(http_request& connection, const str& body)
{
    ctrl_run_mutex.must_own();
    log_api(log_category::SOAP, 9, connection.domain,
            str::sprintf("Received JSON from %s", str::make_arg(peer_text(connection))));
    // The JSON actions change the dictionary and list trunks, domains and
    // recordings: only a trusted client or a logged-in session reaches them.
    int type = session::super_admin;
    if (!trusted_client(connection)) {
        type = session_exists(connection.session_id) ? get_session(connection.session_id).type
                                                     : session::not_logged_in;
        if (!logged_in(session::session_t(type))) {
            connection.send_response(403, str("Forbidden"), str("application/json"), str());
            return;
        }
    }
    if (!api_service_hooks.handle_json_action) {
        answer_not_found(connection);
        return;
    }
    int code = 200;
    str reason("Ok");
    str reply;
    api_service_hooks.handle_json_action(connection, type, body, code, reason, reply);
    connection.send_response(code, reason, str("application/json"), reply);
}

void provisioning_hand_off(http_request& connection, const str& resource, const str& body, const str& message)
{
    ctrl_run_mutex.must_own();
    // The port stays part of the name: a domain may carry "host:port" as an
    // alias of its own.
    const str host = header_value(connection, "Host");
    connection.domain = find_domain(host);
    if (!api_service_hooks.serve_provisioning_request) {
        answer_not_found(connection);
        return;
    }
    const str file = resource.fields_from(1, '/');
    connection.args[str("body")] = body;
    connection.args[str("resource")] = message.get_line(0).field(1, ' ');
    connection.args[str("host")] = host;
    connection.args[str("user-agent")] = connection.user_agent;
    // The phone's answer tells it its MAC is bound and its copy kept: the
    // rows and the copy go to the batch writer together, and the answer
    // follows once they are durable, while the loop serves other phones.
    hold_answer_for_writes(connection);
    {
        row_write_batch batch;
        api_service_hooks.serve_provisioning_request(connection, file, message, connection.args);
    }
    answer_after_writes(connection);
}
