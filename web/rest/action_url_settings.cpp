// The action URL settings resource.
#include "web/rest/action_url_settings.h"

#include "core/json/json.h"
#include "db/schema.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"

namespace {

// What a domain administrator may write here: the shown settings and the
// password that goes with acturl_username. Limits, billing and the rest of
// the domain row stay the system administrators'.
bool domain_admin_may_write(const str& name)
{
    if (name == "acturl_password") return true;
    for (const str& setting : action_url_setting_names())
        if (setting == name) return true;
    return false;
}

void reply_settings(http_request& connection, int domain) REQUIRES(ctrl_run_mutex)
{
    str entries;
    if (domains.exists(domain)) {
        for (const str& name : action_url_setting_names()) {
            if (!entries.empty()) entries += ",";
            entries += str::sprintf("{\"name\":\"%s\",\"value\":%j}", str::make_arg(name),
                                    str::make_arg(domains.get(domain, name)));
        }
    }
    rest_reply(connection, str::sprintf("{\"table\":\"domains\",\"settings\":[%s]}", str::make_arg(entries)));
}

void write_settings(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex)
{
    const json body(call.body);
    if (body.has_string(str("table")) && body.has_array(str("settings")) &&
        body.member_string(str("table")) == "domains" && domains.exists(call.domain)) {
        const bool system = authorize_system_admin(connection);
        bool changed = false;
        for (const json& element : body.member_array(str("settings")).get_array()) {
            const str name = element.member_string(str("name"));
            if (name.empty() || !domains.has_column(name)) continue;
            if (!system && !domain_admin_may_write(name)) continue;
            domains.set(call.domain, name, element.member_string(str("value")), false);
            changed = true;
        }
        if (changed) domains.write_row(call.domain, true);
    }
    rest_reply(connection, str("{}"));
}

}  // namespace

const std::vector<str>& action_url_setting_names()
{
    static const std::vector<str> names = {
        str("acturl_username"),     str("acturl_call"), str("acturl_wakeupcall"), str("acturl_clearwakeup"),
        str("acturl_missedwakeup"), str("acturl_dnd"),  str("acturl_cleardnd"),   str("acturl_roomcleaned"),
        str("acturl_emergency"),    str("notification_url")};
    return names;
}

void rest_domain_actionurl_settings(http_request& connection, const rest_call& call)
{
    if (!authorize_domain_admin(connection, call.domain)) {
        rest_refuse(connection);
        return;
    }
    if (call.method == "GET") {
        reply_settings(connection, call.domain);
        return;
    }
    if (call.method == "POST" || call.method == "PUT") {
        write_settings(connection, call);
        return;
    }
    // The path's domain hears of it, whoever the session works on.
    rest_unsupported_in(connection, "domain admins", call.domain);
}
