// Bulk actions and account creation.
#include "web/rest/domain_actions.h"

#include "core/json/json.h"
#include "core/text/string_list.h"
#include "db/schema.h"
#include "pbx/accounts/column_write_check.h"
#include "server/random_credentials.h"
#include "web/forms/account_creation.h"
#include "web/forms/long_job.h"
#include "web/forms/selected_rows.h"
#include "web/rest/domain_resources.h"
#include "web/rest/rest_access.h"
#include "web/rest/rest_dispatch.h"
#include "web/server/connection.h"

namespace {

const char* const account_actions[] = {
    "reboot_selected", "resync_selected", "clear_reg",    "open_pnp",      "remove_cellphone", "remove_email",
    "remove_mac",      "reset_dnd",       "adrbook_on",   "adrbook_off",   "turnoff_vpa",      "intercom_all",
    "secure_extension", "welcome_email",  "cleanup_ext",  "delete_vmail",
};

bool is_account_action(const str& action)
{
    for (const char* each : account_actions)
        if (action == each) return true;
    return false;
}

form_fields selection_fields(const str& type, const str& selected)
{
    form_fields fields;
    if (type == "accounts")
        fields[str("accounts")] = selected;
    else if (type == "trunks")
        fields[str("trunk")] = selected;
    else if (type == "adrbooks")
        fields[str("adrbook")] = selected;
    else if (type == "dialplans")
        for (const str& id : split_list(selected, ' ')) {
            const str name = str("dialplan_") + id;
            fields[name] = name;
        }
    return fields;
}

}  // namespace

void rest_domain_action(http_request& connection, const rest_call& call)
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
        rest_unsupported(connection, "domain action", true);
        return;
    }
    const json body(call.body);
    const str type = body.member_string(str("type"));
    const str action = body.member_string(str("action"));
    const str selected = body.member_string(str("selected"));
    const bool bulk = action == "delete_selected" || action == "enable_selected" || action == "disable_selected";
    if (!bulk && !(type == "accounts" && is_account_action(action))) {
        log_web(4, connection.domain, str("REST: domain action. No action found."));
        rest_changed_nothing(connection, rest_unchanged::no_such,
                             str::sprintf("there is no action %s for %s; nothing was changed", str::make_arg(action),
                                          str::make_arg(type)));
        return;
    }
    const form_fields fields = selection_fields(type, selected);
    const account_requester requester = rest_domain_requester(connection, call.domain);
    if (bulk) {
        if (!bulk_action(call.domain, type, action, fields, requester)) {
            rest_changed_nothing(connection, rest_unchanged::busy,
                                 str("another job of the domain is running; nothing was deleted, try again once it "
                                     "has ended"));
            return;
        }
    } else {
        // A client must not believe a welcome mail sent that had nowhere to
        // go: the request is refused before any mail leaves.
        int reachable = 0;
        const str unreachable =
            action == "welcome_email" ? selected_without_email(call.domain, fields, requester, reachable) : str();
        if (!unreachable.empty()) {
            rest_refuse_value(connection, str("selected"),
                              str::sprintf("no e-mail address for %s; no welcome mail was sent",
                                           str::make_arg(unreachable)));
            return;
        }
        if (action == "welcome_email") {
            // Nor one that could not be queued (no mail server).
            int sent = 0;
            const str unsent = send_selected_welcome_mails(call.domain, fields, requester, sent);
            if (!unsent.empty()) {
                rest_refuse_value(connection, str("selected"),
                                  str::sprintf("no welcome mail was sent to %s", str::make_arg(unsent)));
                return;
            }
        } else {
            account_action(call.domain, action, fields, requester);
        }
    }
    // Deleted accounts go in steps: the answer says how far the job came,
    // and /job follows it to its end.
    job_status status;
    if (type == "accounts" && action == "delete_selected" && find_job_status(call.domain, status) &&
        status.kind == job_kind::account_deletion)
        rest_reply(connection, str("{\"job\":") + job_status_json(status) + str("}"));
    else
        rest_reply(connection, str("{}"));
}

void rest_domain_addacc(http_request& connection, const rest_call& call)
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
        rest_not_found(connection);
        return;
    }
    // The actions' log lines go to the domain the accounts are made in.
    connection.domain = call.domain;
    const json body(call.body);
    auto member = [&body](const char* name) { return body.member_string(str(name)); };
    account_request request;
    request.account_ext = member("account_ext");
    request.account = member("account");
    request.type = member("type");
    request.first_name = member("first_name");
    request.last_name = member("last_name");
    request.password = member("password");
    request.web_pass = member("web_pass");
    request.mb_pin = member("mb_pin");
    request.cell = member("cell");
    request.email = member("email");
    request.mac = member("mac");
    request.pnp = member("pnp");
    request.dialplan = member("dialplan");
    request.location = member("location");
    request.csv = member("csv");
    request.csv1 = member("csv1");
    if (request.password.empty()) request.password = random_password();
    // A list runs in steps after this answer; while one runs, the domain's
    // next list is refused.
    account_requester requester = rest_domain_requester(connection, call.domain);
    if (!add_or_modify_account(call.domain, request, requester)) {
        connection.send_response_nocache(409, str("Conflict"), str(), str());
        return;
    }
    const str refused = requester.variable("write_refused");
    if (!refused.empty()) {
        const str column = requester.variable("write_refused_column");
        if (is_rights_refusal(refused)) rest_refuse_write(connection, column, refused);
        else rest_refuse_value(connection, column, refused);
        return;
    }
    // A list's columns that no account has are ignored, and the answer says
    // which.
    str ignored;
    for (const str& name : split_list(requester.variable("import_ignored"), ','))
        ignored += str::sprintf("%s%j", str::make_arg(str(ignored.empty() ? "" : ",")), str::make_arg(name.trim(str(" "))));
    str answer;
    if (!ignored.empty()) answer = str("\"ignored\":[") + ignored + str("]");
    // The account was made; its owner's welcome mail was not sent.
    const str unsent = requester.variable("welcome_unsent");
    if (!unsent.empty())
        answer += str(answer.empty() ? "" : ",") + str::sprintf("\"welcome_mail\":%j", str::make_arg(unsent));
    // A list answers with its job: what it made and refused when it was
    // done within this request, else how far it came.
    job_status status;
    const bool list = request.type.empty() || request.type == "modify";
    if (list && find_job_status(call.domain, status))
        answer += str(answer.empty() ? "" : ",") + str("\"job\":") + job_status_json(status);
    rest_reply(connection, str("{") + answer + str("}"));
}

void rest_domain_job(http_request& connection, const rest_call& call)
{
    if (!authorize_domain_admin(connection, call.domain)) {
        rest_refuse(connection);
        return;
    }
    if (call.method != "GET") {
        rest_unsupported(connection, "domain job", true);
        return;
    }
    job_status status;
    rest_reply(connection, find_job_status(call.domain, status) ? job_status_json(status) : str("{}"));
}
