// The caller type's handlers. A handler that gives the call object to the
// routing detaches its view, so that the view writes nothing back over
// what the new owner stored.
#include "pbx/calls/caller_events.h"

#include "ctrl/dialog_commands.h"
#include "ctrl/dialog_events.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/caller_calls.h"
#include "pbx/calls/cobj_timers.h"
#include "runtime/log/log.h"

namespace {

// The call continues as a call of the answered party to the destination.
void route_to_destination(caller& view) REQUIRES(ctrl_run_mutex)
{
    cobj_set_state(view.cobj, str("idle"));
    if (!call_object_hooks.route_call) {
        call_log(log_category::APP, 3, view.domain(), str("Placed call cannot go on without the routing of calls"));
        cobj_hangup(view.cobj, 486, str("Busy Here"));
        return;
    }
    const int dial_plan = call_object_hooks.account_dial_plan ? call_object_hooks.account_dial_plan(view.account) : 0;
    const str number = normalize_phone_number(account_domain(view.account), view.destination);
    const int call_object = view.cobj;
    view.detach();
    call_object_hooks.route_call(view.account, dial_plan, call_object, number);
}

}  // namespace

str caller_prompts(const caller& view)
{
    if (view.kind == "c2d") {
        str list("$a/aa_clickdial.wav");
        const str number =
            call_object_hooks.say_phone_number ? call_object_hooks.say_phone_number(view.first_party) : str();
        if (!number.empty()) list += str(" ") + number;
        return list + " $a/bi_press_1.wav space50";
    }
    return str();
}

bool caller_answered(int call_object, const dialog_response_input& response)
{
    const int leg = legs.find(str("id"), response.call_id);
    if (leg == 0) return false;
    caller view(call_object, leg);
    view.leg = leg;
    view.key = response.call_id;
    cobjs.set(call_object, str("leg"), str(leg, 1), true);
    // The other phones stop ringing as completed elsewhere.
    for (int other : legs.select(str("ref"), str(call_object, 1))) {
        if (other == leg) continue;
        dialog_state_request stop;
        stop.code = 1487;
        stop.reason = "Request Terminated";
        send_set_dialog_state(other, legs.get(other, str("id")), stop);
    }
    cobj_cancel_callback(call_object, str(caller_ringing_timer));
    cobj_schedule_callback(call_object, view.answer_limit * 1000, view.kind, str(), false);
    if (view.kind == "c2d2") {
        route_to_destination(view);
        return false;
    }
    cobj_set_state(call_object, str("connected"));
    if (call_object_hooks.cobj_set_stage) call_object_hooks.cobj_set_stage(call_object, str("dw"));
    dialog_state_request announce;
    announce.prompts = caller_prompts(view);
    announce.loop = true;
    announce.code = 200;
    announce.reason = "Ok";
    send_set_dialog_state(leg, response.call_id, announce);
    return false;
}

void caller_failed(int call_object, int, const dialog_response_input& response)
{
    const int leg = legs.find(str("id"), response.call_id);
    if (leg == 0) return;
    // Only legs that still ring count: a leg that failed a moment ago keeps
    // its row until the engine reports its end.
    for (int other : legs.select(str("ref"), str(call_object, 1)))
        if (other != leg && legs.get(other, str("state")) != "terminated") return;
    call_log(log_category::APP, 6, cobj_domain(call_object),
             str("Caller: Called party rejected or did not press any DTMF after connecting"));
    cobj_hangup(call_object, 486, str("Busy Here"));
}

void caller_dtmf(int call_object, int, const str& digits)
{
    if (digits.length() != 1) {
        call_log(log_category::APP, 0, cobj_domain(call_object),
                 str::sprintf("Caller: Received unknown DTMF %s", str::make_arg(digits)));
        return;
    }
    caller view(call_object, 0);
    cobj_remove_callbacks(call_object, false);
    if (view.kind == "c2d" && digits == "1") route_to_destination(view);
}

void caller_timeout(int call_object, int, const str&, const str&)
{
    call_log(log_category::APP, 6, cobj_domain(call_object), str("Caller: No answer from called party, hanging up"));
    cobj_hangup(call_object, 486, str("Busy Here"));
}

bool caller_hold(int, bool)
{
    return false;
}

void install_caller_call_type()
{
    call_type_duties& type = *call_type_hooks(str("caller"));
    type.answered = caller_answered;
    type.failed = caller_failed;
    type.dtmf = caller_dtmf;
    type.timeout = caller_timeout;
    type.hold = caller_hold;
}
