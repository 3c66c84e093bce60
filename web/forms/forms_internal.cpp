// Field reading, session rights, log lines and confined names for the form
// actions of this folder.
#include "web/forms/forms_internal.h"

#include "core/text/string_list.h"
#include "pbx/accounts/account_naming.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"
#include "web/forms/form_dispatcher.h"
#include "web/forms/row_ownership.h"
#include "web/pages/setting_words.h"
#include "web/server/connection.h"
#include "web/server/dictionary.h"
#include "web/server/form_notices.h"
#include "web/server/login.h"
#include "web/server/session.h"

str form_field(const http_request& connection, const char* name)
{
    return request_parameter(connection, name);
}

str form_field(const http_request& connection, const str& name)
{
    const auto found = connection.args.find(name);
    return found == connection.args.end() ? str() : found->second;
}

str session_variable(const session& web_session, const str& name)
{
    const auto found = web_session.variables.find(name);
    return found == web_session.variables.end() ? str() : found->second;
}

session& form_session(const http_request& connection)
{
    return get_session(connection.session_id);
}

bool form_is_admin(const http_request& connection)
{
    return is_admin_session(connection.session_id);
}

bool form_is_any_admin(const http_request& connection)
{
    return is_domain_admin_session(connection.session_id);
}

bool session_may_change_account(const http_request& connection, int account)
{
    if (account <= 0 || !session_exists(connection.session_id)) return false;
    const session& web_session = form_session(connection);
    if (session::is_admin(web_session.type)) return true;
    const int domain = account_domain(account);
    if (web_session.type == session::domain_admin)
        return domain != 0 && domain == web_session.variable("domain").to_int() && domain == connection.domain;
    if (web_session.type == session::user) return account == web_session.variable("login_id").to_int();
    return false;
}

void log_form(int category, int level, int domain, const str& text)
{
    if (log_wanted_with_domain(category, level, domain)) log_add_with_domain(category, level, domain, text);
}

void refuse_field(session& web_session, int domain, const str& column, const str& reason)
{
    add_write_refusal(web_session.variables, column, reason);
    // The log names the setting as the account's pages label it, where
    // they do; a field no page labels so keeps its own name.
    log_form(log_category::WEBSERVER, 4, domain,
             str::sprintf("Not saved: %s: %s", str::make_arg(setting_label(str(), column, str("en"))),
                          str::make_arg(reason)));
}

void refuse_page_field(session& web_session, int domain, const char* page, const str& column, const str& reason)
{
    add_write_refusal(web_session.variables, column, reason);
    str label = translate_or_empty(str(page), column, str("en"));
    if (label.empty()) label = column;
    log_form(log_category::WEBSERVER, 4, domain,
             str::sprintf("Not saved: %s: %s", str::make_arg(label), str::make_arg(reason)));
}

void refuse_upload(http_request& connection, const str& text)
{
    log_form(log_category::WEBSERVER, 3, connection.domain, text);
    form_session(connection).variables[str("upload_refused")] = str("true");
    page_tells_outcome();
}

void refuse_refused_name(session& web_session, const char* field, const char* thing)
{
    auto& variables = web_session.variables;
    if (variables[str("dom_name")] == "true")
        add_write_refusal(variables, str(field),
                          str::sprintf("a name of letters, digits, blanks and + - . / _ only; the %s was not saved",
                                       str::make_arg(str(thing))));
    else if (variables[str("dom_exists")] == "true")
        add_write_refusal(variables, str(field),
                          str::sprintf("another %s of this domain has that name; choose another one",
                                       str::make_arg(str(thing))));
    variables.erase(str("dom_name"));
    variables.erase(str("dom_exists"));
}

// The words a domain that is not there gets: one the super administrator
// hid is, for another system administrator, not there either.
const char* const hidden_domain_refusal = "Not changed: that domain does not exist (any more).";

void tell_not_saved(http_request& connection, const str& what)
{
    log_form(log_category::WEBSERVER, 1, connection.domain, what + str(": not saved, the file could not be written"));
    add_write_refusal(form_session(connection).variables, str(),
                      what + str(": not saved, the server could not write it to disk"));
}

bool is_confined_file_name(const str& name)
{
    const int n = name.length();
    if (n == 0 || n > 255) return false;
    bool part_start = true;
    for (int i = 0; i < n; i++) {
        const char c = name[i];
        if (c == '/') {
            // No absolute path and no empty part ("a//b").
            if (part_start) return false;
            part_start = true;
            continue;
        }
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed) return false;
        // A part beginning with '.' could be ".." or a hidden file.
        if (part_start && c == '.') return false;
        part_start = false;
    }
    return !part_start;
}

std::list<str> form_list(const http_request& connection, const char* name)
{
    return split_list(form_field(connection, name), ' ');
}

std::optional<writer_role> form_writer_role(const http_request& connection)
{
    if (form_session(connection).type == session::super_admin) return writer_role::super_admin;
    if (form_is_admin(connection)) return writer_role::system_admin;
    if (administers_request_domain(connection)) return writer_role::domain_admin;
    return std::nullopt;
}

str mail_refusal_remedy(mail_refusal refusal, int domain)
{
    if (refusal != mail_refusal::no_server && refusal != mail_refusal::no_sender &&
        refusal != mail_refusal::no_domain_sender)
        return str();
    const char* missing = refusal == mail_refusal::no_server ? "the mail server" : "the sender address";
    const setting system_value = refusal == mail_refusal::no_server ? setting::email_smtp : setting::email_from;
    const bool system_value_set = !ctrl_read_registry(system_value).trim(str(" \t\r\n")).empty();
    // A domain's mail goes from the system's sender and server only while
    // the switch is on; setting the address alone changes nothing for it.
    if (domain != 0 && ctrl_read_registry(setting::email_global) != "true") {
        return str::sprintf(" A system administrator sets \"Domains send their mail (welcome, voicemail, missed "
                            "calls) from this address and server\" to Yes under Mail on the system's settings "
                            "page%s.",
                            str::make_arg(system_value_set ? str() : str(", and ") + str(missing) + str(" there")));
    }
    return str::sprintf(" A system administrator sets %S under Mail on the system's settings page.",
                        str::make_arg(missing));
}
