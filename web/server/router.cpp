// The request router: head analysis, session binding, the WebSocket upgrade,
// path rewriting for phones, parameters and the order of dispatch.
#include "web/server/router.h"

#include <map>

#include "core/pattern/quoted_string.h"
#include "core/text/message_framing.h"
#include "core/text/query_string.h"
#include "db/schema.h"
#include "db/table.h"
#include "prov/pnp_paths.h"
#include "runtime/log/log.h"
#include "runtime/sync/boundary.h"
#include "runtime/timer/timeout.h"
#include "web/server/ajax_commands.h"
#include "web/server/api_entries.h"
#include "web/server/click_to_call.h"
#include "web/server/connection.h"
#include "web/server/fixed_paths.h"
#include "web/server/login.h"
#include "web/server/page_dispatch.h"
#include "web/server/replies.h"
#include "web/server/request_guards.h"
#include "web/server/script_logins.h"
#include "web/server/session.h"
#include "web/server/session_password.h"
#include "web/server/websocket_connections.h"
#include "web/server/websocket_upgrade.h"

web_router_duties web_router_hooks;
VANTREL_BOUNDARY(web_router_hooks, play_page, audio_endpoint, download, post_file)

web_router_handlers real_web_router_handlers()
{
    return {
        .post_login = post_login,
        .remote_call = remote_call,
        .call_state = call_state,
        .basic_auth_request = basic_auth_request,
        .parameter_login = parameter_login,
        .login_pages = login_pages,
        .session_request = session_request,
        .visitor_request = visitor_request,
    };
}
web_router_handlers web_router_own = real_web_router_handlers();

uint64_t http_request_count = 0;

uint64_t web_requests_routed()
{
    return http_request_count;
}

namespace {

std::map<int, uint64_t>& requests_of_domains()
{
    static std::map<int, uint64_t>& counts = *new std::map<int, uint64_t>;
    return counts;
}

}  // namespace

void web_requests_routed_by_domain(std::map<int, uint64_t>& counts)
{
    std::map<int, uint64_t>& kept = requests_of_domains();
    for (auto each = kept.begin(); each != kept.end();)
        each = domains.exists(each->first) ? std::next(each) : kept.erase(each);
    counts = kept;
}

namespace {

// The first keep-alive ping of a WebSocket comes this long after the
// upgrade; later ones follow setting web_timeout.
constexpr int first_ping_seconds = 60;
// The protocol version of RFC 6455; older drafts are not spoken.
constexpr int websocket_version = 13;

str header(const str& headers, const char* name)
{
    return str::find_header_value(headers, str(name), ':', whitespace_str);
}

// The "session" parameter of the Cookie header, trimmed and unquoted.
str session_cookie(const str& headers)
{
    return get_list_parameter(header(headers, "Cookie"), str("session"), ';').trim(whitespace_str);
}

void call_or_refuse(void (*handler)(http_request&, const routed_request&), http_request& connection,
                    const routed_request& request) REQUIRES(ctrl_run_mutex)
{
    if (handler) handler(connection, request);
    else answer_file_not_found(connection);
}

// Old versions of HTTP, which know no upgrade: 1.0, 0.9 and a request line
// without a version.
bool version_closes(const str& version)
{
    const str number = version.field(1, '/');
    const int major = number.field(0, '.').to_int();
    return major < 1 || (major == 1 && number.field(1, '.').to_int() < 1);
}

void upgrade_to_websocket(http_request& connection, const routed_request& request) REQUIRES(ctrl_run_mutex)
{
    // The frame reader below may end the connection: after it, only this id
    // finds it again, never the reference.
    const int32_t id = connection.id;
    const str& headers = connection.headers;
    if (header(headers, "sec-websocket-version").to_int() < websocket_version) return;
    if (!origin_names_this_host(header(headers, "Origin"), header(headers, "Host"))) {
        log_web(4, connection.domain,
                str::sprintf("Websocket refused: the origin %s is not this host", str::make_arg(header(headers, "Origin"))));
        connection.send_error_page(str("403 Forbidden"), str("The page that opened this connection is not of this host"),
                                   str());
        return;
    }
    log_web(6, connection.domain, str("Websocket\r\n") + headers_for_log(headers));
    connection.upgrade_host_weight = get_dos_score(request_host(connection));
    connection.ws_input = request.body;
    const str accept = websocket_accept_key(header(headers, "sec-websocket-key"));
    connection.send(str::sprintf("%s 101 WebSocket Protocol Handshake\r\nUpgrade: websocket\r\nConnection: "
                                 "Upgrade\r\nSec-WebSocket-Accept: %s\r\n\r\n",
                                 str::make_arg(connection.http_version), str::make_arg(accept)));
    connection.kind = http_request::websocket;
    // The connection now lives as long as the WebSocket does; a "close"
    // token beside the upgrade referred to the HTTP exchange it ended.
    connection.connection_close = false;
    connection.set_session(session_cookie(headers).field(0, ' '));
    if (session_exists(connection.session_id)) arm_websocket_keepalive(connection, first_ping_seconds);
    // The account's chat status changes with its first WebSocket; later
    // tabs would only tell every other connection of the domain the same
    // state again, a push per pair of connections.
    if (connection.user > 0 && web_request_hooks.push_user_state &&
        websocket_connections_of_account(connection.user).size() == 1)
        web_request_hooks.push_user_state(connection.user, connection.domain);
    connection.ws_unanswered_pings = 0;
    // Frames may follow the handshake at once, in the same read: they are
    // read as the next input would be.
    if ((!connection.ws_input.empty() || !connection.input.empty()) && web_request_hooks.websocket_input)
        web_request_hooks.websocket_input(connection);
    // The handshake's head and parameters are spent; a held connection
    // should not carry them for its whole life. Only what its Host says of
    // failed credentials is kept.
    const auto still = http_requests.find(id);
    if (still == http_requests.end()) return;
    still->second.input.clear();
    still->second.headers.clear();
    still->second.args.release();
    still->second.user_agent.clear();
    still->second.http_version.clear();
}

// The tokens of "Connection": true when the request was an upgrade to
// WebSocket, which finishes it.
bool examine_connection_tokens(http_request& connection, const routed_request& request) REQUIRES(ctrl_run_mutex)
{
    const str tokens = header(connection.headers, "Connection").field(0, ';').trim(whitespace_str).to_lower();
    for (int i = 0;; i++) {
        const str raw = tokens.field(i, ',');
        if (raw.empty()) return false;
        const str item = raw.trim(whitespace_str);
        if (item == "close") {
            connection.connection_close = true;
        } else if (item == "upgrade") {
            const str protocol = header(connection.headers, "Upgrade").field(0, ';').trim(whitespace_str).to_lower();
            if (protocol != "websocket") continue;
            upgrade_to_websocket(connection, request);
            return true;
        }
    }
}

// Phones fetch their files by bare names: provisioning files by the
// patterns of the plug-and-play description, Cisco's by their folder form,
// and some phones plain files from "tftp/".
str rewrite_path(http_request& connection, const str& path) REQUIRES(ctrl_run_mutex)
{
    const auto candidates = pnp_file_prefixes.equal_range(path.length());
    for (auto entry = candidates.first; entry != candidates.second; ++entry) {
        str matched;
        if (match_pnp_pattern(path, entry->second, matched)) return str("prov/") + path;
    }
    if (path.field(0, '/') == "Cisco" && !path.field(2, '/').empty()) return str("prov/spa") + path.field(2, '/');
    const str agent = connection.user_agent.word(0, str(" 0123456789-/"));
    if (pnp_user_agents.count(agent) == 0 || path.empty()) return path;
    const str start = path.leftstr(5);
    if (start == "prov/" || start == "tftp/" || start == "rest/") return path;
    if (log_wanted_with_domain(log_category::PROV, 5, connection.domain))
        log_add_with_domain(log_category::PROV, 5, connection.domain,
                            str::sprintf("Loading file %s from UA \"%s\" from the tftp folder", str::make_arg(path),
                                         str::make_arg(connection.user_agent)));
    return str("tftp/") + path;
}

// The query, and a form body of a POST, into the connection's parameters;
// a body value replaces a query value of the same name.
void parse_parameters(http_request& connection, const routed_request& request)
{
    connection.args.clear();
    parse_query_string(request.path.fields_from(1, '?'), connection.args);
    if (request.method != "POST" || request.content_type != "application/x-www-form-urlencoded") return;
    std::map<str, str> form;
    parse_query_string(request.body, form);
    for (const auto& [name, value] : form) connection.args[name] = value;
}

bool has_parameter(const http_request& connection, const char* name)
{
    return connection.args.find(str(name)) != connection.args.end();
}

bool is_audio_url(const str& url)
{
    return url == "audio.wav" || url == "message.wav" || url == "playback.wav" || url == "playrec.wav";
}

bool is_download_url(const str& url)
{
    for (const char* name : {"certificate.cert", "pbx.tar", "domain.tar", "log.txt", "performance.bmp", "calls.bmp",
                             "registrations.bmp", "mos.bmp", "traffic.bmp"})
        if (url == name) return true;
    return false;
}

// The tests after the parameters are parsed, in their fixed order.
void dispatch_with_parameters(http_request& connection, routed_request& request) REQUIRES(ctrl_run_mutex)
{
    parse_parameters(connection, request);
    // The page engine ("arg", the loops' "match") reads the parameters of
    // the request being served; copied once they are parsed.
    if (session_exists(connection.session_id)) get_session(connection.session_id).params = connection.args;
    if (request.first_segment == "provisioning" || request.first_segment == "prov") {
        provisioning_hand_off(connection, request.resource, request.body, request.text);
        return;
    }
    if (!session_exists(connection.session_id) && request.first_segment == "post.htm") {
        call_or_refuse(web_router_own.post_login, connection, request);
        return;
    }
    if (request.first_segment == "ajax.htm" && session_exists(connection.session_id)) {
        handle_ajax_command(connection, request.method, request.target, request.body);
        return;
    }
    if (request.url == "remote_call.htm") return call_or_refuse(web_router_own.remote_call, connection, request);
    if (request.url == "call_state.htm") return call_or_refuse(web_router_own.call_state, connection, request);
    if (request.url == "playpage.wav") return call_or_refuse(web_router_hooks.play_page, connection, request);
    if (!session_exists(connection.session_id)) {
        const auto auth = connection.args.find(str("auth"));
        if (auth != connection.args.end() && auth->second.equals_nocase("basic"))
            return call_or_refuse(web_router_own.basic_auth_request, connection, request);
    }
    if (has_parameter(connection, "page") && has_parameter(connection, "username") &&
        has_parameter(connection, "password") && web_router_own.parameter_login &&
        web_router_own.parameter_login(connection, request))
        return;
    if (!session_exists(connection.session_id)) {
        call_or_refuse(web_router_own.visitor_request, connection, request);
        return;
    }
    session& current = get_session(connection.session_id);
    current.page = request.url;
    // A logged-in session signs out at a login page; the entry stays until
    // it expires.
    if ((request.url == "welcome.htm" || request.url == "phone_login.htm") &&
        current.type != session::not_logged_in) {
        sign_out_request(connection, request);
        return;
    }
    if (is_audio_url(request.url)) {
        if (web_router_hooks.audio_endpoint && web_router_hooks.audio_endpoint(connection, request)) return;
    } else if (is_download_url(request.url)) {
        if (web_router_hooks.download && web_router_hooks.download(connection, request)) return;
    }
    // The hooks above may have ended the session.
    if (!session_exists(connection.session_id) ||
        get_session(connection.session_id).type == session::not_logged_in)
        call_or_refuse(web_router_own.login_pages, connection, request);
    else
        call_or_refuse(web_router_own.session_request, connection, request);
}

// Everything after the session is bound: the path, the faces, the pages.
void route_bound_request(http_request& connection, routed_request& request) REQUIRES(ctrl_run_mutex)
{
    const str& headers = connection.headers;
    connection.user_agent = header(headers, "User-Agent");
    request.path = rewrite_path(connection, request.path);
    request.resource = request.path.word(0, str("?&"));
    request.first_segment = request.resource.field(0, '/');
    request.url = request.resource.empty() ? str("welcome.htm") : request.resource;

    if (request.first_segment == "rest") {
        rest_hand_off(connection, request.method, request.resource, request.body);
        return;
    }
    if (request.content_type == "text/xml" || request.content_type == "application/xml") {
        if (soap_hand_off(connection, request.body)) return;
    } else if (request.content_type == "application/json") {
        json_hand_off(connection, request.body);
        return;
    }
    if (serve_fixed_path(connection, request)) return;
    dispatch_with_parameters(connection, request);
}

}  // namespace

void handle_http_request(http_request& connection, const str& request_text)
{
    http_request_count++;
    routed_request request;
    request.text = request_text;
    connection.headers = get_header_block(request_text);
    const str& headers = connection.headers;
    request.content_type = str::find_header_value_alt(headers, str("Content-Type"), str("c"), ':', whitespace_str)
                               .field(0, ';')
                               .trim(whitespace_str)
                               .to_lower();
    // The words of the request line only: a field would run on into the
    // headers of a line with fewer words.
    const str request_line = request_text.get_line(0);
    request.method = request_line.field(0, ' ');
    // A response arriving where requests are expected is ignored.
    if (request.method.field(0, '/') == "HTTP") return;

    connection.set_session(session_cookie(headers).field(0, '-'));

    const str version = request_line.field(2, ' ');
    // Without a version the replies still need one on their status line.
    if (!version.empty()) connection.http_version = version;
    // Whether the connection is kept after the answer is the connection's
    // decision (a keep-alive token keeps an HTTP/1.0 one); here an old
    // version only means that no upgrade is looked for.
    const bool old_version = version_closes(version);

    request.target = request_line.field(1, ' ');
    request.path = request.target.trim_left('/');
    request.body = get_body_after_headers(request_text);

    if (session_exists(connection.session_id)) {
        refresh_session(connection.session_id);
        session& current = get_session(connection.session_id);
        current.variables[str("filename")] = request.path;
        current.variables[str("host")] = header(headers, "Host");
        current.variables[str("scheme")] = str(connection.is_tls ? "https://" : "http://");
        connection.domain = session_domain_in_reach(current, connection.left_hidden_domain);
        connection.user = current.variable("id").to_int();
        // The domain's web traffic.
        if (connection.domain > 0) requests_of_domains()[connection.domain]++;
    } else {
        connection.user = 0;
        connection.domain = 0;
        connection.left_hidden_domain = false;
    }

    if (!old_version && examine_connection_tokens(connection, request)) return;
    const str bound_session = session_exists(connection.session_id) ? connection.session_id : str();
    set_session_in_request(bound_session);
    {
        // A page of a domain: whatever its work logs is about that domain.
        const log_domain_scope page_domain(connection.domain);
        route_bound_request(connection, request);
    }
    set_session_in_request(str());
    // The session's own request may have changed the password it signed in
    // with (a user's own change, an administrator's of his own): that
    // session is the one that stays. Requests are handled one at a time, so
    // no other change fell between the check at binding and this.
    if (!bound_session.empty() && session_exists(bound_session)) stamp_session_password(get_session(bound_session));
    // Every other session of an owner whose password the request changed
    // (a form, REST, SOAP, an import, a restore) ends now, not when it next
    // comes, by which time the old password may be back.
    end_sessions_of_changed_passwords();
}

