// Action URLs: a JSON description and the event's variables become one
// request on the HTTP client; the answer is logged. ctrl_run_mutex held.
#include "clients/action_url.h"

#include "core/json/json.h"
#include "core/string/json_escape.h"
#include "core/string/xml_escape.h"
#include "core/text/encoding.h"
#include "core/text/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "runtime/log/log.h"

namespace action_words {
const str json("json"), xml("xml"), url("url"), ascii("ascii");
const str user("user"), pass("pass");
const str from("from"), to("to"), duration("duration"), wakeuptime("wakeuptime"),
    emergencynumber("emergencynumber");
const str checkin("checkin"), checkout("checkout"), setdnd("setdnd"), cleardnd("cleardnd"), setwakeup("setwakeup"),
    clearwakeup("clearwakeup");
}  // namespace action_words

namespace {

constexpr int default_timeout_ms = 15000;

bool log_wanted(int domain)
{
    return log_enabled(log_category::WEBCLIENT, 5) ||
           (domain > 0 && log_enabled_for_domain(log_category::WEBCLIENT, 5, domain));
}

void log_action(int domain, const str& text, const str& detail)
{
    log_add_with_domain(log_category::WEBCLIENT, 5, domain, text, detail);
}

std::map<str, str> escaped(const std::map<str, str>& variables, const str& encoding)
{
    std::map<str, str> values;
    for (const auto& [name, value] : variables) {
        if (encoding == action_words::json) values[name] = json_escape(value);
        else if (encoding == action_words::xml) values[name] = xml_escape(value);
        else if (encoding == action_words::url) values[name] = url_encode(value);
        else values[name] = value;
    }
    return values;
}

str content_type_line(const str& encoding)
{
    if (encoding == action_words::json) return str("Content-Type: application/json\r\n");
    if (encoding == action_words::xml) return str("Content-Type: application/xml\r\n");
    if (encoding == action_words::url) return str("Content-Type: application/x-www-form-urlencoded\r\n");
    if (encoding == action_words::ascii) return str("Content-Type: text/ascii\r\n");
    return str();
}

int timeout_of(const str& text)
{
    return text.empty() ? default_timeout_ms : text.to_int();
}

// A body that is itself a JSON object ("{\"from\":\"{from}\"}") opens with
// a brace of its own, which would take the first reference's "}" as its
// end and hide every reference inside. Its references are read innermost
// first: a "{" followed by another "{" before any "}" is plain text.
str fill_object_body(const str& text, const std::map<str, str>& variables)
{
    const str blanks(" \t\r\n");
    const int length = text.length();
    str result;
    int copied = 0;
    for (int i = 0; i < length; i++) {
        if (text[i] != '{') continue;
        int end = i + 1;
        while (end < length && text[end] != '{' && text[end] != '}') end++;
        if (end >= length) break;
        if (text[end] == '{') continue;
        const auto found = variables.find(text.midstr(i + 1, end - i - 1).trim(blanks).word(0, blanks));
        if (found == variables.end()) continue;
        result += text.midstr(copied, i - copied);
        result += found->second;
        copied = end + 1;
        i = end;
    }
    result += text.midstr(copied);
    return result;
}

str fill_body(const str& body_template, const std::map<str, str>& variables)
{
    if (json(body_template).get_type() == json::type_object) return fill_object_body(body_template, variables);
    return replace_variables(body_template, variables);
}

}  // namespace

void send_action_request(int domain, const str& description, const std::map<str, str>& variables,
                         webclient_callback completion, const str& context, const str& user, const str& pass)
{
    if (description.empty()) return;
    const json parsed(description);
    str method = parsed.member_string(str("method")).to_upper();
    const str url_template = parsed.member_string(str("url"));
    const str body_template = parsed.member_string(str("body"));
    const str header_text = parsed.member_string(str("headers"));
    const str encoding = parsed.member_string(str("encoding")).to_lower();
    const str connect_text = parsed.member_string(str("contimeout"));
    const str read_text = parsed.member_string(str("readtimeout"));

    str headers;
    if (!header_text.empty()) {
        const str lines = header_text + "\n";
        for (int at = 0; at < lines.length();) {
            const int end = at + lines.midstr(at).find("\n");
            str line = lines.midstr(at, end - at);
            while (!line.empty() && line[line.length() - 1] == '\r') line = line.leftstr(line.length() - 1);
            // An empty line would end the request's header block early.
            if (!line.empty()) headers += line + "\r\n";
            at = end + 1;
        }
    }
    std::map<str, str> values = variables;
    values[action_words::user] = user;
    values[action_words::pass] = pass;
    const str url = replace_variables(url_template, escaped(values, action_words::url));
    const str body = fill_body(body_template, escaped(values, encoding));
    if (!user.empty()) {
        // One line whatever the length: a break inside would end the header.
        headers += str::sprintf("Authorization: Basic %s\r\n",
                                str::make_arg(base64_encode(user + ":" + pass, 0x7FFFFFFF)));
    }
    headers += content_type_line(encoding);
    if (log_wanted(domain)) {
        // The log shows the request with the password hidden.
        std::map<str, str> shown_url = escaped(values, action_words::url);
        std::map<str, str> shown_body = escaped(values, encoding);
        shown_url[action_words::pass] = "***";
        shown_body[action_words::pass] = "***";
        log_action(domain,
                   str::sprintf("Action URL request %s", str::make_arg(replace_variables(url_template, shown_url))),
                   fill_body(body_template, shown_body));
    }
    if (method.empty()) method = "POST";
    str scheme;
    str address;
    str path;
    split_url(url, scheme, address, path);
    queue_web_request(domain, context, scheme, address, path, method, body, headers, completion,
                      timeout_of(connect_text), timeout_of(read_text));
}

void send_action_url(int domain, const str& description, const std::map<str, str>& variables)
{
    str context;
    str user;
    str pass;
    if (domain > 0 && domains.exists(domain)) {
        context = str::sprintf("%d", str::make_arg(domain));
        user = domains.get(domain, domains_col::acturl_username);
        pass = domains.get(domain, domains_col::acturl_password);
    }
    send_action_request(domain, description, variables, action_url_response, context, user, pass);
}

void action_url_response(const str& context, const str&, const str&, int, const str& body, const http_headers&)
{
    const int domain = context.to_int();
    log_action(domain, str("Action URL response"), body);
}
