// SetExtensionParameterRequest and ResetExtensionParameterRequest.
#include "web/soap/soap_extension_parameters.h"

#include "core/xml/soap_envelope.h"
#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/account_reset.h"
#include "pbx/accounts/account_value_rules.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/calls/account_credit.h"
#include "pbx/presence/event_delivery.h"
#include "pbx/presence/message_waiting.h"
#include "web/server/session.h"
#include "web/soap/csta/csta_request.h"
#include "web/soap/soap_dispatch.h"

namespace {

str response(const char* element, const str& content)
{
    return soap_envelope(str("<sns:") + str(element) + str(">") + content + str("</sns:") + str(element) + str(">"));
}

str ok(bool value)
{
    return str(value ? "<Ok>true</Ok>" : "<Ok>false</Ok>");
}

// The extension account the address names; 0 for none, another type or
// one of a domain hidden from the requester.
int extension_account(const session& requester, const str& address) REQUIRES(ctrl_run_mutex)
{
    const int account = find_account_by_address(address);
    if (account == 0 || account_hidden_from(requester.role(), account)) return 0;
    return users.get(account, users_col::type) == "extensions" ? account : 0;
}

// A row of the table named value in the account's domain goes into the
// "users" column; an unknown name changes nothing and is logged.
template <class C>
void set_named_row(int account, typed_table<C>& rows, users_col column, const str& value, const char* what)
    REQUIRES(ctrl_run_mutex)
{
    const int domain = account_domain(account);
    const int row = rows.find(C::name, value, C::domain, str(domain, 1));
    if (row != 0) {
        users.set(account, column, str(row, 1), true);
        return;
    }
    soap_log(4, str::sprintf("SetExtensionParameterRequest: %S %s not found in domain %s", str::make_arg(what),
                             str::make_arg(value), str::make_arg(domain_name(domain))));
}

}  // namespace

void soap_api_set_extension_parameter(str& answer, session& requester, const str& inner)
{
    const csta_fields fields(inner);
    const str parameter = fields.value("parameter");
    const str value = fields.value("value");
    const int account = extension_account(requester, fields.value("extension"));
    if (account == 0) {
        answer = response("SetExtensionParameterResponse", ok(false));
        return;
    }
    str content;
    if (parameter == "dial_plan") {
        set_named_row(account, dial_plan, users_col::dial_plan, value, "Dial plan");
    } else if (parameter == "location") {
        set_named_row(account, locations, users_col::location, value, "Location");
    } else if (parameter == "check-sync;reboot=true" || parameter == "check-sync;reboot=false") {
        content = ok(true);
        if (users.get(account, users_col::domain) == str(account_domain(account), 1))
            send_event_notify(account, 0, parameter, str(), str());
    } else if (parameter == "add-credit") {
        // A text that is no amount would be stored as the credit and stop
        // every call; a sign would turn the addition into a debit.
        str credit;
        const bool added = add_credit_amount(users.get(account, users_col::credit), value, credit);
        if (added) users.set(account, users_col::credit, credit, true);
        else soap_log(5, str::sprintf("Invalid amount %s", str::make_arg(value)));
        content = ok(added);
    } else if (!account_value_allowed(account_requester::rights::system_admin, account, parameter, value)) {
        // Another domain's button list is answered as a name not found.
        soap_log(4, str::sprintf("SetExtensionParameterRequest: %s %s not found in domain %s",
                                 str::make_arg(parameter), str::make_arg(value),
                                 str::make_arg(domain_name(account_domain(account)))));
        content = ok(false);
    } else if (const auto extensions_column = extensions.column_named(parameter)) {
        const bool secret =
            soap_secret_name(parameter) || extensions.is_encrypted(*extensions_column);
        add_extlog(account, account_requester(),
                   str::sprintf("SOAP: Set %s to %s", str::make_arg(parameter),
                                str::make_arg(secret ? str("***") : value)));
        // A value the account logic refuses (a password used before, a MAC
        // of another domain) is told as the failure it is.
        content = ok(set_extension_value(account, parameter, value));
    } else if (const auto users_column = users.column_named(parameter)) {
        users.set(account, *users_column, value, true);
        content = ok(true);
    } else {
        soap_log(5, str::sprintf("Unknown parameter %s", str::make_arg(parameter)));
        content = ok(false);
    }
    answer = response("SetExtensionParameterResponse", content);
}

void soap_api_reset_extension_parameter(str& answer, session& requester, const str& inner)
{
    const csta_fields fields(inner);
    const int account = extension_account(requester, fields.value("extension"));
    if (account == 0) {
        answer = response("ResetExtensionParameterResponse", ok(false));
        return;
    }
    const bool keep = fields.values.count(str("keeppassword")) == 0 ||
                      fields.value("keeppassword").equals_nocase("true");
    add_extlog(account, account_requester(), str("SOAP: Reset extension"));
    set_extension_value(account, extensions_col::vm_indicator, str("0/0 (0/0)"));
    send_mwi(account, 0);
    send_xml_mwi(account, 0);
    send_event_notify(account, 0, str("check-sync;reboot=true"), str(), str());
    reset_extension(account, requester.requester(), keep);
    answer = response("ResetExtensionParameterResponse", ok(true));
}
