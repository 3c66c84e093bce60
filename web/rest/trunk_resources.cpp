// Trunk list and dial plan resources.
#include "web/rest/trunk_resources.h"

#include <set>

#include "core/json/json.h"
#include "db/schema.h"
#include "pbx/accounts/column_write_check.h"
#include "pbx/accounts/domain_setup.h"
#include "web/forms/form_dispatcher.h"
#include "web/forms/trunk_forms.h"
#include "web/rest/domain_resources.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"
#include "web/server/session.h"

namespace {

str trunk_summary(int row) REQUIRES(ctrl_run_mutex)
{
    auto column = [row](trunks_col name) REQUIRES(ctrl_run_mutex) { return str::make_arg(trunks.get(row, name)); };
    return str::sprintf(
        "{\"id\":%d,\"name\":%j,\"type\":%j,\"disabled\":%j,\"account\":%j,\"proxy\":%j,"
        "\"registrar\":%j,\"direction\":%j,\"ani\":%j,\"global\":%j,\"status1\":%j,\"status2\":%j}",
        str::make_arg(row), column(trunks_col::name), column(trunks_col::type), column(trunks_col::dis),
        column(trunks_col::reg_account), column(trunks_col::outbound_proxy), column(trunks_col::reg_registrar),
        column(trunks_col::dir), column(trunks_col::remote_party), column(trunks_col::global),
        column(trunks_col::status), column(trunks_col::minor_));
}

// A dial plan of the domain itself; global plans of other domains are used
// by this one but not changed through it.
bool own_dial_plan(int plan, int domain) REQUIRES(ctrl_run_mutex)
{
    return plan > 0 && dial_plan.exists(plan) && dial_plan.get(plan, dial_plan_col::domain).to_int() == domain;
}

const dial_plan_entry_col entry_columns[] = {dial_plan_entry_col::preference,  dial_plan_entry_col::trunk,
                                             dial_plan_entry_col::cmc,         dial_plan_entry_col::pattern,
                                             dial_plan_entry_col::replacement, dial_plan_entry_col::sf,
                                             dial_plan_entry_col::dis};

void write_entry(int entry, const std::map<str, str>& form, const str& n) REQUIRES(ctrl_run_mutex)
{
    for (const dial_plan_entry_col column : entry_columns) {
        const auto found = form.find(str(dial_plan_entry.name_of(column)) + str("_") + n);
        dial_plan_entry.set(entry, column, found == form.end() ? str() : found->second, true, true);
    }
    // A failed write turns the reply into a refusal (rest_reply).
    static_cast<void>(dial_plan_entry.write_row(entry, true));
}

}  // namespace

void rest_domain_trunks(http_request& connection, const rest_call& call)
{
    bool reads = false;
    if (!rest_domain_admin_admitted(connection, call, "domain userlist", reads)) return;
    if (reads) {
        str items;
        for (int row : trunks.select(trunks_col::domain, str(call.domain, 1))) {
            if (!items.empty()) items += ",";
            items += trunk_summary(row);
        }
        rest_reply(connection, str("[") + items + str("]"));
        return;
    }
    std::map<str, str> form = rest_body_members(call.body);
    if (form.count(str("name")) && trunk_form_hooks.save_trunk) {
        // An update names a trunk of this domain or none at all.
        const str trunk = form[str("trunk")];
        if (!trunk.empty() &&
            (!trunks.exists(trunk.to_int()) || trunks.get(trunk.to_int(), trunks_col::domain).to_int() != call.domain)) {
            rest_not_found(connection);
            return;
        }
        session& web_session = get_session(connection.session_id);
        web_session.variables[str("domain")] = str(call.domain, 1);
        web_session.variables.erase(str("write_refused"));
        web_session.variables.erase(str("write_refused_column"));
        if (!trunk_form_hooks.save_trunk(web_session, form) && !web_session.variable("write_refused").empty()) {
            // A value refused in words (a registrar whose port is no port)
            // is answered so, never as a success.
            const str column = web_session.variable("write_refused_column");
            const str reason = web_session.variable("write_refused");
            web_session.variables.erase(str("write_refused"));
            web_session.variables.erase(str("write_refused_column"));
            rest_refuse_value(connection, column, reason);
            return;
        }
        const str saved = form[str("trunk")];
        if (!saved.empty() && trunk_form_hooks.load_trunk_variables)
            trunk_form_hooks.load_trunk_variables(web_session, saved);
    }
    rest_reply(connection, str("{}"));
}

void rest_domain_dialplans(http_request& connection, const rest_call& call)
{
    bool reads = false;
    if (!rest_domain_admin_admitted(connection, call, "domain settings", reads)) return;
    session& web_session = get_session(connection.session_id);
    if (reads) {
        const str chosen = web_session.variable("dialplan_select");
        std::set<int> plans = dial_plan.select(dial_plan_col::domain, str(call.domain, 1));
        for (int plan : dial_plan.select(dial_plan_col::global, str("true"))) plans.insert(plan);
        str items;
        for (int plan : plans) {
            if (!items.empty()) items += ",";
            const str id(plan, 1);
            items += str::sprintf("{ \"name\":%j, \"value\":\"%s\", \"selected\":\"%s\" }",
                                  str::make_arg(dial_plan.get(plan, dial_plan_col::name)), str::make_arg(id),
                                  str::make_arg(str(id == chosen ? "true" : "")));
        }
        rest_reply(connection, str("[") + items + str("]"));
        return;
    }
    const str name = json(call.body).member_string(str("name"));
    if (!name.empty()) {
        web_session.variables[str("domain")] = str(call.domain, 1);
        account_requester requester = rest_domain_requester(connection, call.domain);
        create_dial_plan(requester, name);
        for (const char* flag : {"dom_name", "dom_exists", "name"}) {
            const str value = requester.variable(flag);
            if (value.empty())
                web_session.variables.erase(str(flag));
            else
                web_session.variables[str(flag)] = value;
        }
    }
    rest_reply(connection, str("{}"));
}

void rest_domain_edit_dialplan(http_request& connection, const rest_call& call)
{
    bool reads = false;
    if (!rest_domain_admin_admitted(connection, call, "domain userlist", reads)) return;
    const int plan = call.args.empty() ? 0 : call.args[0].to_int();
    if (!own_dial_plan(plan, call.domain)) {
        rest_not_found(connection);
        return;
    }
    const str id(plan, 1);
    if (reads) {
        str entries;
        for (int entry : dial_plan_entry.select(dial_plan_entry_col::id, id)) {
            if (!entries.empty()) entries += ",";
            const str row = rest_row_json(dial_plan_entry, entry, {});
            entries += str::sprintf("{\"index\":\"%s\", \"settings\":{%s}}", str::make_arg(str(entry, 1)),
                                    str::make_arg(row.midstr(1, row.length() - 2)));
        }
        rest_reply(connection, str::sprintf("{\"name\":%j, \"global\":%j, \"dps\":[%s]}",
                                            str::make_arg(dial_plan.get(plan, dial_plan_col::name)),
                                            str::make_arg(dial_plan.get(plan, dial_plan_col::global)),
                                            str::make_arg(entries)));
        return;
    }
    const std::map<str, str> form = rest_body_members(call.body);
    // Entries named by id must be this plan's; nothing is changed otherwise.
    for (const auto& [name, value] : form) {
        if (name.field(0, '_') != "trunk") continue;
        const int n = name.field(1, '_').to_int();
        if (n != 0 && dial_plan_entry.exists(n) && dial_plan_entry.get(n, dial_plan_entry_col::id) != id) {
            rest_not_found(connection);
            return;
        }
    }
    // The plan's columns and the entries' trunks and service flags pass the
    // column rules whole before anything is written: sharing the plan is a
    // system administrator's, and an entry names a trunk or account of this
    // domain or a shared trunk.
    const writer_role role = rest_writer_role(connection);
    for (const auto& [name, value] : form) {
        const char* refusal = nullptr;
        if (name == "name" || name == "global")
            refusal = row_change_refusal(role, str("dial_plan"), plan, name, value, call.domain);
        else if (name.field(0, '_') == "trunk" || name.field(0, '_') == "sf")
            refusal = column_write_refusal(role, str("dial_plan_entry"), name.field(0, '_'), value, call.domain);
        if (refusal != nullptr) {
            rest_refuse_write(connection, name, str(refusal));
            return;
        }
    }
    for (const auto& [name, value] : form) {
        if (name == "name" || name == "global") {
            dial_plan.set(plan, name == "name" ? dial_plan_col::name : dial_plan_col::global, value, true, true);
            continue;
        }
        if (name.field(0, '_') != "trunk") continue;
        const int n = name.field(1, '_').to_int();
        if (n != 0 && value.empty()) {
            if (dial_plan_entry.exists(n)) dial_plan_entry.remove(n);
        } else if (n != 0) {
            if (dial_plan_entry.exists(n)) write_entry(n, form, str(n, 1));
        } else if (!value.empty()) {
            const int entry = dial_plan_entry.add(false);
            if (entry == 0) continue;
            dial_plan_entry.set(entry, dial_plan_entry_col::id, id, false);
            write_entry(entry, form, str("0"));
        }
    }
    rest_reply(connection, str("{}"));
}
