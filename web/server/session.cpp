// The session table, its lookups and the expiry of unused sessions.
#include "web/server/session.h"

#include "core/text/random.h"
#include "pbx/accounts/account_naming.h"
#include "runtime/log/log.h"
#include "web/server/websocket_connections.h"

std::map<str, session>& http_sessions = *new std::map<str, session>;

void session::clear()
{
    type = not_logged_in;
    admin = 0;
    min_lifetime = 0;
    password_row = 0;
    password_stamp.clear();
    signed_in.clear();
    page.clear();
    variables.clear();
    params.clear();
    expiry.clear();
}

str session::variable(const char* name) const
{
    const auto found = variables.find(str(name));
    return found == variables.end() ? str() : found->second;
}

account_requester session::requester() const
{
    account_requester result;
    if (type == super_admin) result.level = account_requester::rights::super_admin;
    else if (type == system_admin) result.level = account_requester::rights::system_admin;
    else if (type == domain_admin) result.level = account_requester::rights::domain_admin;
    else result.level = account_requester::rights::user;
    if (type == domain_admin) result.admin_domain = variable("domain").to_int();
    for (const char* name : {"id", "domain", "ipadr", "login_name"}) {
        const str value = variable(name);
        if (!value.empty()) result.variables[str(name)] = value;
    }
    return result;
}

writer_role session::role() const
{
    switch (type) {
    case super_admin:
        return writer_role::super_admin;
    case system_admin:
        return writer_role::system_admin;
    case domain_admin:
        return writer_role::domain_admin;
    case user:
    case not_logged_in:
        break;
    }
    return writer_role::user;
}

str new_session_id()
{
    return random_string(session_id_length);
}

bool session_exists(const str& id)
{
    return http_sessions.find(id) != http_sessions.end();
}

session& get_session(const str& id)
{
    const auto found = http_sessions.find(id);
    if (found != http_sessions.end()) return found->second;
    static session& spare = *new session;
    spare.clear();
    return spare;
}

int get_session_count()
{
    return int(http_sessions.size());
}

bool is_admin_session(const str& id)
{
    const auto found = http_sessions.find(id);
    return found != http_sessions.end() && session::is_admin(found->second.type);
}

bool is_domain_admin_session(const str& id)
{
    const auto found = http_sessions.find(id);
    return found != http_sessions.end() &&
           (session::is_admin(found->second.type) || found->second.type == session::domain_admin);
}

void session_expired(const str& id)
{
    // The argument may live in the timer of the entry erased below.
    const str key = id;
    const auto found = http_sessions.find(key);
    const int domain = found == http_sessions.end() ? 0 : found->second.variable("domain").to_int();
    if (log_wanted_with_domain(log_category::WEBSERVER, 8, domain))
        log_add_with_domain(log_category::WEBSERVER, 8, domain,
                            str::sprintf("Remove http session %s", str::make_arg(key)));
    if (found != http_sessions.end()) http_sessions.erase(found);
    close_websockets_of_session(key);
}

int session_domain_in_reach(session& current, bool& left)
{
    left = false;
    const int domain = current.variable("domain").to_int();
    if (!domain_hidden_from(current.role(), domain)) return domain;
    current.variables[str("domain")] = str();
    current.variables[str("id")] = str();
    // The line is the hidden domain's: a log view that leaves that domain
    // out leaves it out too.
    if (log_wanted_with_domain(log_category::WEBSERVER, 3, domain))
        log_add_with_domain(log_category::WEBSERVER, 3, domain,
                            str("Web Server: A system administrator's session left a domain the super "
                                "administrator has hidden"));
    left = true;
    return 0;
}
