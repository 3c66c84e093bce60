// CSTA call control through the call logic's own entries: the hold record a
// phone's hold key makes, the "talk" NOTIFY, hang-ups, click-to-dial calls
// and routing a call object anew.
#include "web/soap/csta/csta_call_control.h"

#include <set>

#include "ctrl/dialog_events.h"
#include "ctrl/in_dialog_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/registrations.h"
#include "pbx/calls/call_answer.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/click_to_dial.h"
#include "pbx/routing/call_routing.h"
#include "runtime/log/log.h"
#include "web/server/connection.h"
#include "web/server/csta_names.h"
#include "web/server/session.h"
#include "web/soap/csta/csta_request.h"
#include "web/soap/csta/csta_sessions.h"

namespace {


// A connection identifier: the children callID and deviceID of a field.
struct connection_id {
    str call_id;
    str device_id;
};

connection_id read_connection(const csta_fields& fields, const char* name)
{
    const csta_fields inner = fields.inner(name);
    return {inner.value("callid"), inner.value("deviceid")};
}

// Why a session may not act on the device's account: an account of another
// tenant is answered as unknown, one of its own domain as not permitted.
// Null when it may.
const char* refusal(const csta_request& request, int account) REQUIRES(ctrl_run_mutex)
{
    const session* own = request.own_session();
    if (csta_may_act_on(own, account)) return nullptr;
    return csta_may_see(own, account) ? csta::privilege_violation : csta::invalid_device_id;
}

// The connection's leg, when it exists and the session may act on its
// device; otherwise the answer is the error and 0 comes back.
int permitted_leg(csta_request& request, const connection_id& connection, const char* missing_code)
    REQUIRES(ctrl_run_mutex)
{
    const int leg = csta_find_connection_leg(connection.call_id, connection.device_id);
    if (leg == 0) {
        request.answer_error(missing_code);
        return 0;
    }
    if (const char* code = refusal(request, call_leg_at(leg).ext().to_int())) {
        request.answer_error(code);
        return 0;
    }
    return leg;
}

void hold_leg(int leg, const char* direction) REQUIRES(ctrl_run_mutex)
{
    dialog_hold_input input;
    input.call_id = call_leg_at(leg).id();
    input.direction = str(direction);
    on_dialog_hold(&input);
}

// The leg of a connection that leaves the call and the far leg that goes on
// to the destination. 0, with the error answered, when the connection may
// not be acted on, the destination is empty or the leg is alone.
int moving_leg(csta_request& request, const connection_id& connection, const str& destination, int& remaining)
    REQUIRES(ctrl_run_mutex)
{
    const int leg = permitted_leg(request, connection, csta::invalid_call_id);
    if (leg == 0) return 0;
    if (destination.empty()) {
        request.answer_error(csta::invalid_called_device_id);
        return 0;
    }
    remaining = csta_remaining_leg(leg);
    if (remaining == 0) {
        request.answer_error(csta::invalid_call_id);
        return 0;
    }
    return leg;
}

}  // namespace

int csta_find_connection_leg(const str& call_id, const str& device_id)
{
    if (call_id.empty()) return 0;
    const std::set<int> objects = cobjs_select(cobj_column::id, call_id);
    if (objects.empty()) return 0;
    const int account = find_account_by_address(device_id);
    if (account == 0) return 0;
    for (int leg : legs_select(leg_column::ref, str(*objects.begin(), 1)))
        if (call_leg_at(leg).ext().to_int() == account) return leg;
    return 0;
}

// The last leg of the call other than the given one: the one with the
// highest id; 0 when the leg is alone.
int csta_remaining_leg(int leg)
{
    int remaining = 0;
    for (int other : legs_select(leg_column::ref, str(call_leg_at(leg).ref(), 1)))
        if (other != leg) remaining = other;
    return remaining;
}

// The far party goes to the destination: it becomes the primary leg, every
// other leg ends, and the call is routed on its account's behalf.
void csta_route_remaining(int leg, int remaining, const str& destination)
{
    // Read before the hang-up: the diverted leg's row goes with it.
    const int call_object = call_leg_at(leg).ref();
    const int diverting_account = call_leg_at(leg).ext().to_int();
    const str target = normalize_phone_number(account_domain(diverting_account), destination);
    call_object_at(call_object).set_leg(remaining, true);
    cobj_disconnect_others(call_object, remaining, cleared_call_code, str(cleared_call_reason));
    const int caller = call_leg_at(remaining).ext().to_int();
    // The party that stays is told whom it now reaches, not again whom it
    // dialled.
    route_call_showing(caller, account_dial_plan(caller), call_object, target,
                       party_dialled(account_domain(diverting_account), target));
}

str csta_make_call_response(const str& call_id, const str& device)
{
    return str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\"?><MakeCallResponse xmlns=\"%S\"><callingDevice>"
                        "<callID>%m</callID><deviceID>%m</deviceID></callingDevice></MakeCallResponse>\r\n",
                        str::make_arg(csta::ns_ed4), str::make_arg(call_id), str::make_arg(device));
}

str csta_consultation_call_response(const str& call_id, const str& device)
{
    return str::sprintf("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ConsultationCallResponse xmlns=\"%S\">"
                        "<initiatedCall><callID>%m</callID><deviceID>%m</deviceID></initiatedCall>"
                        "</ConsultationCallResponse>\r\n",
                        str::make_arg(csta::ns_ed4), str::make_arg(call_id), str::make_arg(device));
}

void csta_answer_call(csta_request& request)
{
    const connection_id connection = read_connection(csta_fields(request.body), "calltobeanswered");
    if (find_account_by_address(connection.device_id) == 0) {
        request.answer_error(csta::invalid_device_id);
        return;
    }
    const int leg = permitted_leg(request, connection, csta::invalid_call_id);
    if (leg == 0) return;
    send_notify_talk(call_leg_at(leg).id(), str("talk"));
    request.answer_xml(csta_positive_response("AnswerCallResponse"));
}

void csta_clear_connection(csta_request& request)
{
    const connection_id connection = read_connection(csta_fields(request.body), "connectiontobecleared");
    const int leg = permitted_leg(request, connection, csta::invalid_call_id);
    if (leg == 0) return;
    request.answer_xml(csta_positive_response("ClearConnectionResponse"));
    cobj_hangup(call_leg_at(leg).ref(), cleared_call_code, str(cleared_call_reason));
}

void csta_hold_call(csta_request& request)
{
    const connection_id connection = read_connection(csta_fields(request.body), "calltobeheld");
    const int leg = permitted_leg(request, connection, csta::invalid_call_id);
    if (leg == 0) return;
    request.answer_xml(csta_positive_response("HoldCallResponse"));
    // A second HoldCall on a held connection takes the call back.
    hold_leg(leg, call_leg_at(leg).state() == "holding" ? "sendrecv" : "recvonly");
}

void csta_retrieve_call(csta_request& request)
{
    const connection_id connection = read_connection(csta_fields(request.body), "calltoberetrieved");
    const int leg = permitted_leg(request, connection, csta::invalid_call_id);
    if (leg == 0) return;
    request.answer_xml(csta_positive_response("RetrieveCallResponse"));
    hold_leg(leg, "sendrecv");
}

void csta_alternate_call(csta_request& request)
{
    const csta_fields fields(request.body);
    const connection_id held = read_connection(fields, "heldcall");
    const connection_id active = read_connection(fields, "activecall");
    if (find_account_by_address(active.device_id) == 0) {
        request.answer_error(csta::invalid_device_id);
        return;
    }
    const int active_leg = permitted_leg(request, active, csta::invalid_call_id);
    if (active_leg == 0) return;
    const int held_leg = permitted_leg(request, held, csta::invalid_call_id);
    if (held_leg == 0) return;
    request.answer_xml(csta_positive_response("AlternateCallResponse"));
    hold_leg(active_leg, "recvonly");
    hold_leg(held_leg, "sendrecv");
}

void csta_reconnect_call(csta_request& request)
{
    const csta_fields fields(request.body);
    const connection_id held = read_connection(fields, "heldcall");
    const connection_id active = read_connection(fields, "activecall");
    const int active_leg = permitted_leg(request, active, csta::invalid_call_id);
    if (active_leg == 0) return;
    const int held_leg = permitted_leg(request, held, csta::invalid_call_id);
    if (held_leg == 0) return;
    request.answer_xml(csta_positive_response("ReconnectCallResponse"));
    const str held_key = call_leg_at(held_leg).id();
    cobj_hangup(call_leg_at(active_leg).ref(), cleared_call_code, str(cleared_call_reason));
    // The hang-up may have ended the held call too (the same call object).
    if (legs_find(leg_column::id, held_key) != 0) hold_leg(held_leg, "sendrecv");
}

void csta_make_call(csta_request& request)
{
    const csta_fields fields(request.body);
    const str calling = fields.value("callingdevice");
    const str called = fields.value("calleddirectorynumber");
    const str auto_originate = fields.value("autooriginate").to_lower();
    const int at = calling.find("@");
    const str domain_part = at < 0 ? str() : calling.midstr(at + 1).field(0, '@');
    int account = 0;
    if (!domain_part.empty()) {
        account = find_account_by_address(calling);
    } else if (const session* own = request.own_session()) {
        account = find_account(own->variable("domain").to_int(), calling);
    } else {
        log_web(4, 0,
                str::sprintf("CSTA: Cannot find callingDevice \"%s\" without session context", str::make_arg(calling)));
    }
    if (account == 0) {
        request.answer_error(csta::invalid_device_id);
        return;
    }
    if (const char* code = refusal(request, account)) {
        request.answer_error(code);
        return;
    }
    if (account_registrations(account, str()).empty()) {
        request.answer_error(csta::invalid_device_state);
        return;
    }
    const str name = account_name(account);
    const str call_id = auto_originate == "donotprompt" ? start_c2d2_call(account, name, called)
                                                         : start_c2d_call(account, name, called);
    // A call that could not ring the user's phones is no call placed.
    if (call_id.empty()) {
        request.answer_error(csta::invalid_device_state);
        return;
    }
    request.answer_xml(csta_make_call_response(call_id, calling));
}

void csta_consultation_call(csta_request& request)
{
    const csta_fields fields(request.body);
    const connection_id existing = read_connection(fields, "existingcall");
    const str consulted = fields.value("consulteddevice");
    const int leg = permitted_leg(request, existing, csta::invalid_call_id);
    if (leg == 0) return;
    hold_leg(leg, "recvonly");
    const int account = find_account_by_address(existing.device_id);
    const str call_id = start_c2d2_call(account, account_name(account), consulted);
    if (call_id.empty()) {
        // The user keeps the call it had rather than a held one with no
        // consultation beside it.
        if (leg_exists(leg)) hold_leg(leg, "sendrecv");
        request.answer_error(csta::invalid_device_state);
        return;
    }
    request.answer_xml(csta_consultation_call_response(call_id, existing.device_id));
}

void csta_deflect_call(csta_request& request)
{
    const csta_fields fields(request.body);
    const str destination = fields.value("newdestination");
    int remaining = 0;
    const int leg = moving_leg(request, read_connection(fields, "calltobediverted"), destination, remaining);
    if (leg == 0) return;
    request.answer_xml(csta_positive_response("DeflectCallResponse"));
    // The leg's end is reported as a diversion to the destination.
    call_leg_at(leg).set_redirect(destination);
    call_leg_at(leg).set_reason(str("redirected"), true);
    csta_route_remaining(leg, remaining, destination);
}

void csta_single_step_transfer_call(csta_request& request)
{
    const csta_fields fields(request.body);
    const str destination = fields.value("transferredto");
    int remaining = 0;
    const int leg = moving_leg(request, read_connection(fields, "activecall"), destination, remaining);
    if (leg == 0) return;
    request.answer_xml(csta_positive_response("SingleStepTransferCallResponse"));
    csta_route_remaining(leg, remaining, destination);
}

void csta_transfer_call(csta_request& request)
{
    const csta_fields fields(request.body);
    const connection_id held = read_connection(fields, "heldcall");
    const connection_id active = read_connection(fields, "activecall");
    if (csta_find_connection_leg(active.call_id, active.device_id) == 0 ||
        csta_find_connection_leg(held.call_id, held.device_id) == 0) {
        request.answer_error(csta::invalid_call_id);
        return;
    }
    log_web(5, 0, str("CSTA: Attended transfer not supported yet"));
    request.answer_error(csta::service_not_supported);
}

void csta_generate_digits(csta_request& request)
{
    request.answer_error(csta::service_not_supported);
}

void csta_directed_pickup_call(csta_request& request)
{
    request.answer_error(csta::service_not_supported);
}
