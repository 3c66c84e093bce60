// Call control and device features over SOAP, on call objects, legs and
// extension settings; the CSTA services' leg search, transfer and ring
// count rules are shared, not repeated.
#include "web/soap/soap_call_control.h"

#include "core/xml/soap_envelope.h"
#include "core/xml/xml_tree.h"
#include "ctrl/dialog_events.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/click_to_dial.h"
#include "pbx/routing/call_transfer.h"
#include "web/server/csta_names.h"
#include "web/server/session.h"
#include "web/soap/csta/csta_call_control.h"
#include "web/soap/csta/csta_features.h"
#include "web/soap/csta/csta_request.h"
#include "web/soap/csta/csta_sessions.h"
#include "web/soap/soap_dispatch.h"

namespace {

const char* const server_error = "Internal Server Error";

void answer_ok(int& status, str& reason, str& answer, const str& content)
{
    status = 200;
    reason = str("Ok");
    answer = soap_csta_envelope(content);
}

void answer_fault(int& status, str& reason, str& answer, const char* reason_phrase, const char* error_word)
{
    status = 500;
    reason = str(reason_phrase);
    answer = soap_csta_envelope(soap_csta_fault(str(error_word)));
}

str domain_part(const str& address)
{
    const int at = address.find(str_view("@"));
    return at < 0 ? str() : address.midstr(at + 1);
}

// A device without a domain is one of "localhost": a SOAP request has no
// CSTA session whose domain could complete it.
str completed_device(const str& device)
{
    return device.find(str_view("@")) < 0 ? device + str("@localhost") : device;
}

// The account of the device when the session may act on it; 0 otherwise,
// so that a foreign account reads like a missing one.
int permitted_account(const session& requester, const str& device) REQUIRES(ctrl_run_mutex)
{
    const int account = find_account_by_address(device);
    return account != 0 && soap_may_act_on(requester, account) ? account : 0;
}

// A call object the session may end: an administrator's any but one with a
// leg in a domain hidden from him, another session's only one with a leg of
// an account it may act on.
bool may_clear(const session& requester, int call_object) REQUIRES(ctrl_run_mutex)
{
    const std::set<int> call_legs = legs_select(leg_column::ref, str(call_object, 1));
    if (session::is_admin(requester.type)) {
        if (domain_hidden_from(requester.role(), cobjs.get(call_object, cobjs_col::domain).to_int())) return false;
        for (int leg : call_legs)
            if (account_hidden_from(requester.role(), call_leg_at(leg).ext().to_int())) return false;
        return true;
    }
    for (int leg : call_legs)
        if (soap_may_act_on(requester, call_leg_at(leg).ext().to_int())) return true;
    return false;
}

str forward_item(const char* type, const str& destination)
{
    return str::sprintf("<csta:forwardListItem><csta:forwardingType>%m</csta:forwardingType><csta:forwardStatus>%m"
                        "</csta:forwardStatus><csta:forwardDN>%m</csta:forwardDN></csta:forwardListItem>",
                        str::make_arg(str(type)), str::make_arg(str("true")), str::make_arg(destination));
}

str forward_item_with_rings(const char* type, const str& destination, int rings)
{
    return str::sprintf("<csta:forwardListItem><csta:forwardingType>%m</csta:forwardingType><csta:forwardStatus>%m"
                        "</csta:forwardStatus><csta:forwardDN>%m</csta:forwardDN><csta:ringCount>%d</csta:ringCount>"
                        "</csta:forwardListItem>",
                        str::make_arg(str(type)), str::make_arg(str("true")), str::make_arg(destination), str::make_arg(rings));
}

str empty_response(const char* name)
{
    return str::sprintf("<csta:%S></csta:%S>", str::make_arg(name), str::make_arg(name));
}

}  // namespace

bool soap_may_act_on(const session& requester, int account)
{
    if (account == 0) return false;
    // A hidden domain's accounts answer as missing ones do.
    if (account_hidden_from(requester.role(), account)) return false;
    if (session::is_admin(requester.type)) return true;
    return csta_may_act_on(&requester, account);
}

void soap_csta_make_call(session& requester, const str& inner, int& status, str& reason, str& answer)
{
    const csta_fields fields(inner);
    str calling = fields.value("callingdevice");
    str called = fields.value("calleddirectorynumber");
    const str auto_originate = fields.value("autooriginate").to_lower();
    if (calling.find(str_view("@")) < 0) calling += str("@localhost");
    else called += str("@") + domain_part(calling);
    const int account = permitted_account(requester, calling);
    if (account == 0 || fields.value("calleddirectorynumber").empty()) {
        answer_fault(status, reason, answer, server_error, csta::invalid_called_device_id);
        return;
    }
    const str name = account_name(account);
    const str call_id = auto_originate == "donotprompt" ? start_c2d2_call(account, name, called)
                                                         : start_c2d_call(account, name, called);
    // A call that could not ring the user's phones is no call placed.
    if (call_id.empty()) {
        answer_fault(status, reason, answer, server_error, csta::invalid_device_state);
        return;
    }
    answer_ok(status, reason, answer,
              str::sprintf("<csta:MakeCallResponse><csta:callingDevice><csta:callID>%m</csta:callID><csta:deviceID>%m"
                           "</csta:deviceID></csta:callingDevice></csta:MakeCallResponse>",
                           str::make_arg(call_id), str::make_arg(calling)));
}

void soap_csta_clear_call(session& requester, const str& inner, int& status, str& reason, str& answer)
{
    const csta_fields fields(inner);
    const str call_id = fields.value("calltobecleared");
    const int call_object = call_id.empty() ? 0 : cobjs_find(cobj_column::id, call_id);
    if (call_object == 0 || !may_clear(requester, call_object)) {
        answer_fault(status, reason, answer, server_error, "invalidConnectionIdentifier");
        return;
    }
    cobj_hangup(call_object, cleared_call_code, str(cleared_call_reason));
    answer_ok(status, reason, answer, str("<csta:ClearCallResponse></csta:ClearCallResponse>"));
}

void soap_csta_directed_pickup(session& requester, const str& inner, int& status, str& reason, str& answer)
{
    const csta_fields fields(inner);
    const str requesting = fields.value("requestingdevice");
    const int account = permitted_account(requester, requesting);
    if (account == 0) {
        answer_fault(status, reason, answer, server_error, csta::invalid_called_device_id);
        return;
    }
    const str number = domains.get(account_domain(account), domains_col::code_pickup) + fields.value("ringinguser");
    const str caller_name = requesting.field(0, '@');
    // A pickup that placed no call is told as the failure it is.
    if (start_c2d2_call(account, caller_name, number).empty()) {
        answer_fault(status, reason, answer, server_error, csta::invalid_device_state);
        return;
    }
    answer_ok(status, reason, answer, str("<csta:DirectedPickupCallResponse></csta:DirectedPickupCallResponse>"));
}

void soap_csta_transfer_call(session& requester, const str& inner, int& status, str& reason, str& answer)
{
    const csta_fields fields(inner);
    str device = fields.value("deviceid");
    if (device.find(str_view("@")) < 0) device += str("@") + fields.value("domain");
    const str destination = fields.value("transferredto");
    const int leg = csta_find_connection_leg(fields.value("callid"), device);
    if (leg == 0 || !soap_may_act_on(requester, call_leg_at(leg).ext().to_int())) {
        answer_fault(status, reason, answer, server_error, csta::invalid_call_id);
        return;
    }
    const int remaining = destination.empty() ? 0 : csta_remaining_leg(leg);
    if (remaining == 0) {
        answer_fault(status, reason, answer, server_error, csta::invalid_called_device_id);
        return;
    }
    // Read before the transfer: the remaining leg's row may go with the call.
    const str remaining_call_id = call_leg_at(remaining).cid();
    csta_route_remaining(leg, remaining, destination);
    answer_ok(status, reason, answer,
              str::sprintf("<csta:TransferCallResponse><csta:transferredCall>%m</csta:transferredCall>"
                           "</csta:TransferCallResponse>",
                           str::make_arg(remaining_call_id)));
}

void soap_csta_get_dnd(session& requester, const str& inner, int& status, str& reason, str& answer)
{
    const int account = permitted_account(requester, completed_device(csta_fields(inner).value("device")));
    if (account == 0) {
        answer_fault(status, reason, answer, csta::invalid_device_id, csta::invalid_device_id);
        return;
    }
    const bool on = get_extension_value(account, extensions_col::dnd) == "true";
    answer_ok(status, reason, answer,
              str::sprintf("<csta:GetDoNotDisturbResponse><csta:doNotDisturbOn>%m</csta:doNotDisturbOn>"
                           "</csta:GetDoNotDisturbResponse>",
                           str::make_arg(str(on ? "true" : "false"))));
}

void soap_csta_set_dnd(session& requester, const str& inner, int& status, str& reason, str& answer)
{
    const csta_fields fields(inner);
    const int account = permitted_account(requester, completed_device(fields.value("device")));
    if (account == 0) {
        answer_fault(status, reason, answer, csta::invalid_device_id, csta::invalid_device_id);
        return;
    }
    const str value = fields.value("donotdisturbon");
    add_extlog(account, requester.requester(), str::sprintf("DND set to %s", str::make_arg(value)));
    set_extension_value(account, extensions_col::dnd, value);
    answer_ok(status, reason, answer, empty_response("SetDoNotDisturbResponse"));
}

void soap_csta_get_forwarding(session& requester, const str& inner, int& status, str& reason, str& answer)
{
    const int account = permitted_account(requester, completed_device(csta_fields(inner).value("device")));
    if (account == 0) {
        answer_fault(status, reason, answer, csta::invalid_device_id, csta::invalid_device_id);
        return;
    }
    const str always = get_extension_value(account, extensions_col::cfa);
    const str redirect = get_extension_value(account, extensions_col::cfr);
    const str busy = get_extension_value(account, extensions_col::cfb);
    const str no_answer = get_extension_value(account, extensions_col::cfn);
    str items;
    if (always.empty() && redirect.empty()) {
        if (!busy.empty()) items += forward_item("forwardBusy", busy);
        if (!no_answer.empty())
            items += forward_item_with_rings("forwardNoAns", no_answer,
                                             csta_ring_count(get_extension_value(account, extensions_col::cfn_timeout)));
    } else {
        items += forward_item("forwardImmediate", redirect.empty() ? always : redirect);
    }
    if (items.empty())
        items = str("<csta:forwardListItem><csta:forwardStatus>false</csta:forwardStatus></csta:forwardListItem>");
    answer_ok(status, reason, answer,
              str("<csta:GetForwardingResponse><csta:forwardingList>") + items +
                  str("</csta:forwardingList></csta:GetForwardingResponse>"));
}

void soap_csta_set_forwarding(session& requester, const str& inner, int& status, str& reason, str& answer)
{
    const csta_fields fields(inner);
    const int account = permitted_account(requester, completed_device(fields.value("device")));
    if (account == 0) {
        answer_fault(status, reason, answer, csta::invalid_device_id, csta::invalid_device_id);
        return;
    }
    const str type = fields.value("forwardingtype");
    const bool activate = fields.value("activateforward") == "true";
    const str destination = fields.value("forwarddn");
    const account_requester who = requester.requester();
    if (!csta_forwarding_type(type)) {
        answer_fault(status, reason, answer, csta::invalid_forwarding_type, csta::invalid_forwarding_type);
        return;
    }
    csta_apply_forwarding(account, who, type, activate, destination, fields.value("ringcount"));
    answer_ok(status, reason, answer, empty_response("SetForwardingResponse"));
}

void soap_api_refer_call(str& answer, session& requester, const str& inner)
{
    // These two names are read in their exact case, unlike other fields.
    str user;
    str destination;
    str rest = inner;
    xml_tree child(false);
    while (xml_next_child(rest, child)) {
        const str name = strip_ns_prefix(child.get_name());
        if (name == "User") user = child.get_value();
        else if (name == "Destination") destination = child.get_value();
    }
    const int account = user.empty() ? 0 : permitted_account(requester, user);
    const std::set<int> legs = account == 0 ? std::set<int>() : legs_select(leg_column::ext, str(account, 1));
    if (!legs.empty()) {
        dialog_refer_input input;
        input.call_id = call_leg_at(*legs.begin()).id();
        input.refer_to = destination;
        on_dialog_refer(&input);
    }
    answer = soap_envelope(str("<sns:ReferCallResponse></sns:ReferCallResponse>"));
}
