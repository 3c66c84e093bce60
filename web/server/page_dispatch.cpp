// Free pages, the visitor's redirect to the login, and the dispatch of a
// logged-in session's requests to the form handler or the page server.
#include "web/server/page_dispatch.h"

#include "core/pattern/quoted_string.h"
#include "runtime/log/log.h"
#include "web/server/connection.h"
#include "web/server/login.h"
#include "web/server/multipart_form.h"
#include "web/server/page_serving.h"
#include "web/server/recording_control.h"
#include "web/server/request_guards.h"
#include "web/server/router.h"
#include "web/server/session.h"
#include "web/server/session_password.h"
#include "web/server/websocket_upgrade.h"

namespace {

str login_page_for(const http_request& connection)
{
    return str(is_mobile_user_agent(connection.user_agent) ? "/phone_login.htm" : "/welcome.htm");
}

// The form handler, or while there is none the page itself.
void hand_to_form_handler(http_request& connection, const routed_request& request) REQUIRES(ctrl_run_mutex)
{
    if (web_router_hooks.post_file)
        web_router_hooks.post_file(connection, request.url);
    else
        serve_page(connection, request.url, get_if_modified_since(connection.headers), connection.domain,
                   connection.user);
}

// "rec" switches the recording of the user's own call, and only with the
// session's token: a page of another site could otherwise start or delete
// recordings with the user's cookie.
void recording_request(http_request& connection, const session& web_session) REQUIRES(ctrl_run_mutex)
{
    const str action = request_parameter(connection, "rec");
    if (action.empty()) return;
    const int account = web_session.type == session::user ? web_session.variable("login_id").to_int() : 0;
    if (account == 0 || !request_token_matches(connection, web_session)) {
        log_web(4, connection.domain, str("Recording request without the session's token ignored"));
        return;
    }
    web_recording_control(account, action);
}

// The login form's POST from this site: it starts the visitor's session it
// is checked in. A browser names the page a POST came from in Origin; a page
// of another site could otherwise sign the browser in under an account of
// its choosing.
bool is_sign_in_post(const http_request& connection, const routed_request& request)
{
    if (!sent_in_body(request, "login_account")) return false;
    const str origin = str::find_header_value(connection.headers, str("Origin"), ':', whitespace_str);
    const str host = str::find_header_value(connection.headers, str("Host"), ':', whitespace_str);
    return origin_names_this_host(origin, host);
}

}  // namespace

bool is_free_page(const str& url)
{
    if (url == "welcome.htm" || url == "phone_login.htm" || url == "pbx.js") return true;
    if (url == "makecall.htm" || url == "makecall.js") return true;
    const str first = url.field(0, '/');
    return first == "img" || first == "css" || first == "js";
}

void visitor_request(http_request& connection, const routed_request& request)
{
    if (!is_free_page(request.url)) {
        if (is_sign_in_post(connection, request)) {
            // The form's answer (the login page again after a failure)
            // carries the session it now has; a login moves it to a new id.
            const str id = start_visitor_session(connection);
            connection.set_cookies.push_back(session_cookie_value(connection, id));
            form_login(connection, request);
            return;
        }
        // A session this very request found ended (its password changed,
        // or its life passed): the sign-in page says why.
        const str why = ended_session_reason(connection.session_id);
        connection.send_redirect(login_page_for(connection) + (why.empty() ? str() : str("?signed_out=") + why));
        return;
    }
    if (request.url == "welcome.htm" && is_mobile_user_agent(connection.user_agent)) {
        connection.send_redirect(str("/phone_login.htm"));
        return;
    }
    // The login pages keep nothing for a visitor: a session starts with the
    // form's POST, so a page fetched and never used costs no session.
    serve_page(connection, request.url, get_if_modified_since(connection.headers), 0, 0);
    connection.set_session(str());
}

void login_pages(http_request& connection, const routed_request& request)
{
    if (!is_free_page(request.url)) {
        form_login(connection, request);
        return;
    }
    serve_page(connection, request.url, get_if_modified_since(connection.headers), 0, 0);
    connection.set_session(str());
}

void session_request(http_request& connection, const routed_request& request)
{
    const session& web_session = get_session(connection.session_id);
    recording_request(connection, web_session);
    if (request.method == "POST") {
        // An upload's fields, its token among them, are in its parts.
        bool readable = true;
        if (request.content_type == "multipart/form-data") {
            const str full_type =
                str::find_header_value_alt(connection.headers, str("Content-Type"), str("c"), ':', whitespace_str);
            const int semicolon = full_type.find(";");
            const str boundary =
                semicolon < 0 ? str() : get_list_parameter(full_type.midstr(semicolon + 1).trim(whitespace_str),
                                                           str("boundary"), ';');
            readable = parse_multipart_form(connection, request.body, boundary);
        }
        if (!readable) {
            connection.send_error_page(str("400 Bad Request"), str("The form could not be read"), str());
        } else if (!request_token_matches(connection, web_session)) {
            // A form sent from a page of another site carries the cookie but
            // cannot know the token.
            log_web(4, connection.domain, str("Form without the session's token refused"));
            connection.send_error_page(str("403 Forbidden"), str("The form did not come from this session"), str());
        } else {
            hand_to_form_handler(connection, request);
        }
    } else if (request.method == "GET") {
        if (!connection.args.empty()) {
            hand_to_form_handler(connection, request);
        } else {
            const int domain = connection.domain;
            const int user = domain == 0 ? 0 : connection.user;
            serve_page(connection, request.url, get_if_modified_since(connection.headers), domain, user);
        }
    } else {
        connection.send(str("<html>Unknown request</html>\n"));
    }
    connection.set_session(str());
}
