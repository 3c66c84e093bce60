// Named web files: the kind by name (page, script, table, static file), the
// page engine for the first three, conditional answers for the last, and
// the error pages for a missing or refused page.
#include "web/server/page_serving.h"

#include "web/server/connection.h"
#include "web/server/form_notices.h"
#include "web/server/login.h"
#include "web/server/replies.h"
#include "web/server/session.h"

namespace {

enum class file_kind { page, script, table, static_file };

bool ends_with(const str& name, const char* ending, int length)
{
    return name.length() >= length && name.rightstr(length) == ending;
}

// Only the text between the first and the second dot tells a page, so
// "page.htm.bak" is one and "name.b.htm" is not.
file_kind kind_of(const str& name)
{
    const str second = name.field(1, '.');
    if (second == "htm" || second == "html" || second == "xml" || second == "txt") return file_kind::page;
    if (ends_with(name, ".js", 3)) return file_kind::script;
    if (ends_with(name, ".csv", 4)) return file_kind::table;
    return file_kind::static_file;
}

str page_content_type(const str& name)
{
    const str second = name.field(1, '.');
    if (second == "txt") return str("text/plain");
    if (second == "xml") return str("text/xml");
    return str("text/html");
}

// The If-Modified-Since value names the stamp when their first five
// blank-separated words are the same; any other text is no match.
bool same_stamp(const str& if_modified_since, const str& stamp)
{
    for (int i = 0; i < 5; i++)
        if (if_modified_since.field(i, ' ') != stamp.field(i, ' ')) return false;
    return true;
}

void send_not_found(http_request& connection, const str& name) REQUIRES(ctrl_run_mutex)
{
    connection.send_error_page(str("404 Not Found"), str("File ") + name + str(" not found"), str());
}

void send_static(http_request& connection, const str& content, const str& type, const str& stamp,
                 const str& if_modified_since) REQUIRES(ctrl_run_mutex)
{
    // A connection that ends after this answer (the client asked for that,
    // or spoke HTTP/1.0 without asking to keep it) says so (RFC 9112 9.6)
    // instead of promising to stay.
    const bool closes = connection.connection_close;
    str reply = connection.http_version;
    if (!stamp.empty() && same_stamp(if_modified_since, stamp)) {
        reply += " 304 Not Modified\r\nDate: ";
        reply += format_http_date();
        reply += "\r\n";
        reply += server_header();
        reply += closes ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\nKeep-Alive: timeout=15\r\n\r\n";
        connection.send(reply);
        return;
    }
    reply += " 200 Ok\r\nDate: ";
    reply += format_http_date();
    reply += "\r\n";
    reply += server_header();
    reply += closes ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
    if (!stamp.empty())
        reply += str::sprintf("%sLast-Modified: %s\r\nCache-Control: public\r\n",
                              str::make_arg(str(closes ? "" : "Keep-Alive: timeout=15\r\n")),
                              str::make_arg(header_text(stamp)));
    reply += str::sprintf("Content-Type: %s\r\nContent-Length: %d\r\n\r\n", str::make_arg(type),
                          str::make_arg(content.length()));
    reply += content;
    connection.send(reply);
}

// A page the session's level does not open: one signed in is told so and
// led back to his own pages; anyone else is asked to sign in.
void send_page_refusal(http_request& connection) REQUIRES(ctrl_run_mutex)
{
    const bool signed_in =
        session_exists(connection.session_id) && get_session(connection.session_id).type != session::not_logged_in;
    if (!signed_in) {
        connection.send_error_page(str("403 Permission Denied"), str("Please log in with the appropriate permissions"),
                                   str());
        return;
    }
    connection.send_error_page(str("403 Permission Denied"), str("This page is not open to your sign-in"),
                               str("It is for administrators of a level your sign-in does not hold; nothing was changed."),
                               landing_page_of(get_session(connection.session_id)));
}

}  // namespace


void serve_page(http_request& connection, const str& name, const str& if_modified_since, int32_t domain, int32_t user)
{
    if (session_exists(connection.session_id)) {
        domain = connection.domain;
        user = connection.user;
        if (sees_system_pages(connection)) domain = user = 0;
    }
    str stamp;
    const str content = web_file_hooks.get_web_file ? web_file_hooks.get_web_file(name, stamp, domain, user) : str();
    if (content.empty()) {
        // A form's error text is shown once, on the next missing page.
        session& web_session = get_session(connection.session_id);
        const str error = web_session.variable("err_web");
        connection.send_error_page(str("404 Not Found"), str("File ") + name + str(" not found."), error);
        web_session.variables.erase(str("err_web"));
        return;
    }
    const file_kind kind = kind_of(name);
    if (kind == file_kind::static_file) {
        send_static(connection, content, mime_type(name), stamp, if_modified_since);
        return;
    }
    connection.skip_depth = 0;
    if (kind == file_kind::page && name == "welcome.htm") {
        connection.page_parts.push_back(content);
    } else if (web_file_hooks.render_page) {
        web_file_hooks.render_page(connection, content, name);
    } else {
        send_not_found(connection, name);
        return;
    }
    if (kind == file_kind::script) {
        connection.send_page(str("application/x-javascript"), str());
    } else if (kind == file_kind::table) {
        // The apostrophe is part of the type that browsers have been given.
        connection.send_page(str("application/csv;charset=utf-8'"), str());
    } else if (connection.response_code == 200) {
        const str type = page_content_type(name);
        if (type == "text/html") show_form_notice(connection, name);
        connection.send_page(type, str());
    } else {
        // A refused or failed page shows nothing of what was rendered.
        connection.page_parts.clear();
        if (connection.response_code == 403)
            send_page_refusal(connection);
        else
            send_not_found(connection, name);
    }
}

bool sees_system_pages(const http_request& connection)
{
    return session_exists(connection.session_id) && session::is_admin(get_session(connection.session_id).type);
}

bool is_mobile_user_agent(const str& user_agent)
{
    static const str blank(" ");
    for (int i = 0;; i++) {
        const str word = user_agent.word(i, blank);
        if (word.empty()) return false;
        if (word == "Mobile" || word == "Android" || word == "iPhone") return true;
    }
}
