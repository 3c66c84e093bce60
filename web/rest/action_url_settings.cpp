// The action URL settings resource.
#include "web/rest/action_url_settings.h"

#include "core/json/json.h"
#include "db/schema.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"

namespace {

// The columns GET shows, in its order.
const domains_col shown_settings[] = {
    domains_col::acturl_username,    domains_col::acturl_call,         domains_col::acturl_wakeupcall,
    domains_col::acturl_clearwakeup, domains_col::acturl_missedwakeup, domains_col::acturl_dnd,
    domains_col::acturl_cleardnd,    domains_col::acturl_roomcleaned,  domains_col::acturl_emergency,
    domains_col::notification_url,
};

// What a domain administrator may write here: the shown settings and the
// password that goes with acturl_username. Limits, billing and the rest of
// the domain row stay the system administrators'.
bool domain_admin_may_write(domains_col column)
{
    if (column == domains_col::acturl_password) return true;
    for (const domains_col setting : shown_settings)
        if (setting == column) return true;
    return false;
}

void reply_settings(http_request& connection, int domain) REQUIRES(ctrl_run_mutex)
{
    str entries;
    if (domains.exists(domain)) {
        for (const domains_col setting : shown_settings) {
            if (!entries.empty()) entries += ",";
            entries += str::sprintf("{\"name\":\"%S\",\"value\":%j}", str::make_arg(domains.name_of(setting)),
                                    str::make_arg(domains.get(domain, setting)));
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
            const auto column = domains.column_named(element.member_string(str("name")));
            if (!column) continue;
            if (!system && !domain_admin_may_write(*column)) continue;
            domains.set(call.domain, *column, element.member_string(str("value")), false);
            changed = true;
        }
        // A failed write turns the reply into a refusal (rest_reply).
        if (changed) static_cast<void>(domains.write_row(call.domain, true));
    }
    rest_reply(connection, str("{}"));
}

}  // namespace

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
