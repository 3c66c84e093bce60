// The room commands resource.
#include "web/rest/room_commands.h"

#include "core/json/json.h"
#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/account_reset.h"
#include "pbx/accounts/account_value_rules.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/calls/account_credit.h"
#include "pbx/presence/event_delivery.h"
#include "runtime/log/log.h"
#include "web/rest/domain_resources.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"
#include "web/server/session.h"

namespace {

str failed(const char* reason)
{
    return str::sprintf("{\"status\":\"failed\", \"errors\":[{\"reason\":\"%S\"}]}", str::make_arg(reason));
}

void add_reason(str& reasons, const char* reason)
{
    if (!reasons.empty()) reasons += ",";
    reasons += str::sprintf("{\"reason\":\"%S\"}", str::make_arg(reason));
}

// The domain's dial plan of that exact name for the account; false when the
// domain has none of that name.
bool set_dial_plan(int account, const str& name) REQUIRES(ctrl_run_mutex)
{
    const int domain = account_domain(account);
    const int plan = dial_plan.find(dial_plan_col::name, name, dial_plan_col::domain, str(domain, 1));
    if (plan == 0) {
        if (log_enabled(log_category::SOAP, 4))
            log_add_with_domain(log_category::SOAP, 4, 0,
                                str::sprintf("Command checkin: Dial plan %s not found in domain %s",
                                             str::make_arg(name), str::make_arg(domain_name(domain))));
        return false;
    }
    users.set(account, users_col::dial_plan, str(plan, 1), true);
    return true;
}

}  // namespace

void apply_room_parameters(int account, const account_requester& who, const json& body, str& reasons)
{
    if (!body.has_array(str("parameters"))) return;
    for (const json& parameter : body.member_array(str("parameters")).get_array()) {
        const str name = parameter.member_string(str("name"));
        const str value = parameter.member_string(str("value"));
        if (name.empty() || value.empty()) continue;
        if (name == "name") {
            add_extlog(account, who, str("Setting name from ActionURL"));
            set_extension_value(account, extensions_col::display_name, value.field(0, ','));
            set_extension_value(account, extensions_col::first_name, value.contains(',') ? value.field(1, ',') : str());
        } else if (name == "email") {
            add_extlog(account, who, str("Setting email from ActionURL"));
            set_extension_value(account, extensions_col::email_address, value);
        } else if (name == "dialplan") {
            if (set_dial_plan(account, value))
                add_extlog(account, who, str("Setting dialplan from ActionURL"));
            else
                add_reason(reasons, "Requested dial plan not found.");
        } else if (name == "credit") {
            // A signed or malformed amount, or a sum beyond what credit
            // arithmetic holds, is refused rather than stored: a sign
            // would turn the addition into a debit, a word would stop
            // every call of the room.
            str credit;
            if (!account_value_allowed(who.level, account, name, value)) {
                add_reason(reasons, "No permission to change the credit.");
            } else if (add_credit_amount(users.get(account, users_col::credit), value, credit)) {
                add_extlog(account, who, str("Add credit from ActionURL"));
                users.set(account, users_col::credit, credit, true);
            } else {
                add_reason(reasons, "Invalid credit amount.");
            }
        } else if (name == "check-sync;reboot=true" || name == "check-sync;reboot=false") {
            if (users.get(account, users_col::domain) == str(account_domain(account), 1))
                send_event_notify(account, 0, name, str(), str());
            else
                add_reason(reasons, "User or domain not found.");
        }
    }
}

void rest_domain_room(http_request& connection, const rest_call& call)
{
    if (!authorize_domain_admin(connection, call.domain)) {
        rest_refuse(connection);
        return;
    }
    if (call.method == "GET") {
        rest_reply(connection, str("{}"));
        return;
    }
    if (call.method != "POST" && call.method != "PUT") {
        // The path's domain hears of it, whoever the session works on.
        rest_unsupported_in(connection, "domain admins", call.domain);
        return;
    }
    const json body(call.body);
    const str& room = call.args[0];
    const str& command = call.args[1];
    // A number the system administrator gave to another domain's account
    // is a name in this domain too; the room must still be this domain's.
    const int account = find_own_account(call.domain, room);
    if (account == 0) {
        rest_reply(connection, failed("User not found."));
        return;
    }
    if (!is_extension(account)) {
        rest_reply(connection, failed("User is not extension."));
        return;
    }
    // A request with credentials has no session to tell its rights.
    account_requester who = get_session(connection.session_id).requester();
    who.level = rest_rights(connection);
    str reasons;
    if (command == "checkin") {
        apply_room_parameters(account, who, body, reasons);
    } else if (command == "checkout") {
        reset_extension(account, who, true);
        apply_room_parameters(account, who, body, reasons);
        send_event_notify(account, 0, str("check-sync;reboot=true"), str(), str());
    } else if (command == "setdnd" || command == "cleardnd") {
        const bool on = command == "setdnd";
        add_extlog(account, who, str(on ? "Set DND to true" : "Set DND to false"));
        set_extension_value(account, extensions_col::dnd, str(on ? "true" : "false"));
    } else if (command == "setwakeup") {
        if (!body.has_string(str("wakeuptime"))) {
            rest_reply(connection, failed("Could not find wakeuptime."));
            return;
        }
        const str time = body.member_string(str("wakeuptime"));
        add_extlog(account, who, str::sprintf("Set wakeup time to %s", str::make_arg(time)));
        set_extension_value(account, extensions_col::wakeup, time);
    } else if (command == "clearwakeup") {
        add_extlog(account, who, str("Clear wakeup time"));
        set_extension_value(account, extensions_col::wakeup, str());
    } else {
        rest_reply(connection, failed("Command not found."));
        return;
    }
    rest_reply(connection, reasons.empty() ? str("{\"status\":\"ok\"}")
                                           : str::sprintf("{\"status\":\"failed\", \"errors\":[%s]}",
                                                          str::make_arg(reasons)));
}
