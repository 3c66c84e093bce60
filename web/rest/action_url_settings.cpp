// The action URL settings resource.
#include "web/rest/action_url_settings.h"

#include <utility>
#include <vector>

#include "core/json/json.h"
#include "db/schema.h"
#include "pbx/accounts/column_write_check.h"
#include "web/rest/domain_resources.h"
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

// The columns written here: the shown settings and the password that goes
// with acturl_username. Limits, billing, visibility and the rest of the
// domain row have their own resources, whoever asks.
bool is_action_url_setting(domains_col column)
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

// Every setting is judged before any is stored, so that a refused one
// leaves the row as it was and the answer names what was refused.
void write_settings(http_request& connection, const rest_call& call) REQUIRES(ctrl_run_mutex)
{
    const json body(call.body);
    if (!body.has_string(str("table")) || !body.has_array(str("settings"))) {
        rest_refuse_value(connection, str("settings"),
                          str("expected a table and a list of settings, each with a name and a value"));
        return;
    }
    if (body.member_string(str("table")) != "domains") {
        rest_refuse_value(connection, str("table"), str("only the domains table holds action URL settings"));
        return;
    }
    if (!domains.exists(call.domain)) {
        rest_not_found(connection);
        return;
    }
    const writer_role role = rest_writer_role(connection);
    std::vector<std::pair<domains_col, str>> changes;
    for (const json& element : body.member_array(str("settings")).get_array()) {
        const str name = element.member_string(str("name"));
        if (!element.has_string(str("name")) || !element.has_string(str("value"))) {
            rest_refuse_value(connection, name.empty() ? str("settings") : name,
                              str("every setting needs a name and a value, both text"));
            return;
        }
        const auto column = domains.column_named(name);
        if (!column || !is_action_url_setting(*column)) {
            rest_refuse_write(connection, name,
                              str("not an action URL setting; only the action URLs, their user name and password "
                                  "and the notification URL are written here"));
            return;
        }
        const str value = element.member_string(str("value"));
        if (const char* refusal = row_change_refusal(role, str("domains"), call.domain, name, value, call.domain)) {
            // A URL whose server cannot be read is a fault of the value.
            if (is_rights_refusal(str(refusal))) rest_refuse_write(connection, name, str(refusal));
            else rest_refuse_value(connection, name, str(refusal));
            return;
        }
        changes.emplace_back(*column, value);
    }
    for (const auto& [column, value] : changes) domains.set(call.domain, column, value, false);
    // A failed write turns the reply into a refusal (rest_reply).
    if (!changes.empty()) static_cast<void>(domains.write_row(call.domain, true));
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
