// The domain administrator resource.
#include "web/rest/domain_admin_record.h"

#include <optional>

#include "core/json/json.h"
#include "db/schema.h"
#include "pbx/accounts/passwords.h"
#include "runtime/log/log.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"
#include "web/server/session.h"

namespace {

// The administrator's name in the session's "[name@domain]" login name.
str login_admin_name(const http_request& connection) REQUIRES(ctrl_run_mutex)
{
    if (connection.session_id.empty()) return str();
    const str login = get_session(connection.session_id).variable("login_name");
    return login.field(0, '@').midstr(1);
}

str own_record(const http_request& connection, int domain) REQUIRES(ctrl_run_mutex)
{
    const str name = login_admin_name(connection);
    str record("{}");
    if (name.empty()) return record;
    for (int row : admins.select(admins_col::domain, str(domain, 1))) {
        if (admins.get(row, admins_col::name) != name) continue;
        record = str::sprintf("{\"name\":%j,\"email\":%j,\"phone\":%j}", str::make_arg(name),
                              str::make_arg(admins.get(row, admins_col::email)),
                              str::make_arg(admins.get(row, admins_col::phone)));
    }
    return record;
}

// The lowest administrator row of the domain with the posted name, changed;
// false when the body names none, or when the change is not the
// requester's to make. A domain administrator changes only his own record,
// and his password only to one the password policy accepts; a system
// administrator (no domain administrator named) changes any administrator
// of the domain.
bool change_record(int domain, const str& body_text, const std::optional<str>& requester) REQUIRES(ctrl_run_mutex)
{
    const json body(body_text);
    if (!body.has_object(str("admin"))) return false;
    const json& admin = body.member_object(str("admin"));
    const str name = admin.member_string(str("name"));
    if (name.empty()) return false;
    const bool system = !requester;
    if (!system && name != *requester) {
        log_add_with_domain(log_category::WEBSERVER, 4, domain,
                            str::sprintf("Domain administrator %s may not change the record of administrator %s",
                                         str::make_arg(*requester), str::make_arg(name)));
        return false;
    }
    const std::set<int> rows = admins.select(admins_col::name, name, admins_col::domain, str(domain, 1));
    if (rows.empty()) return false;
    const int row = *rows.begin();
    const bool sets_password = admin.has_string(str("password"));
    const str password = admin.member_string(str("password"));
    if (sets_password && !system && !check_password_strength(password)) {
        log_add_with_domain(log_category::WEBSERVER, 4, domain,
                            str::sprintf("The new password of administrator %s does not meet the password policy",
                                         str::make_arg(name)));
        return false;
    }
    if (sets_password) admins.set(row, admins_col::password, password, false);
    admins.set(row, admins_col::phone, admin.member_string(str("phone")), false);
    admins.set(row, admins_col::email, admin.member_string(str("email")), false);
    // A failed write turns the reply into a refusal (rest_reply).
    static_cast<void>(admins.write_row(row, true));
    return true;
}

// The domain administrator a change comes from: the user of the request's
// credentials, else the session's login; none for a system administrator.
std::optional<str> requesting_admin(http_request& connection) REQUIRES(ctrl_run_mutex)
{
    if (authorize_system_admin(connection)) return std::nullopt;
    const rest_credentials given = read_rest_credentials(connection);
    return given.present ? given.user : login_admin_name(connection);
}

}  // namespace

void rest_domain_admin(http_request& connection, const rest_call& call)
{
    if (!authorize_domain_admin(connection, call.domain)) {
        rest_refuse(connection);
        return;
    }
    if (call.method == "GET") {
        // A caller with credentials in the request has no login to show.
        const bool by_credentials = read_rest_credentials(connection).present;
        rest_reply(connection, str::sprintf("{\"admin\":%s}",
                                            str::make_arg(by_credentials ? str("{}") : own_record(connection, call.domain))));
        return;
    }
    if (call.method == "POST" || call.method == "PUT") {
        rest_reply(connection, str(change_record(call.domain, call.body, requesting_admin(connection)) ? "\"ok\"" : "\"\""));
        return;
    }
    rest_unsupported(connection, "domain admins", true);
}
