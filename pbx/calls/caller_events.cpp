// The caller type's handlers. A handler that gives the call object to the
// routing detaches its view, so that the view writes nothing back over
// what the new owner stored.
#include "pbx/calls/caller_events.h"

#include "ctrl/dialog_commands.h"
#include "ctrl/dialog_events.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/caller_calls.h"
#include "pbx/calls/cobj_timers.h"
#include "runtime/clock/timestamp.h"
#include "runtime/locale/timezone.h"
#include "runtime/log/log.h"
#include "runtime/log/log_masking.h"
#include "runtime/sync/boundary.h"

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

// The call object now serves the account as the named call type: the
// presence side is told when it is there, else the row says so.
void hand_over(int call_object, int account, const char* type) REQUIRES(ctrl_run_mutex)
{
    if (call_object_hooks.set_call_object_user) {
        call_object_hooks.set_call_object_user(call_object, account, str(type), 0);
        return;
    }
    call_object_at(call_object).set_iu(account ? str(account, 1) : str(), false);
    call_object_at(call_object).set_type(str(type), true);
}

// The feature a kind hands its call to is not installed: the call ends as
// any other end of a placed call does.
void feature_missing(int call_object, const char* feature) REQUIRES(ctrl_run_mutex)
{
    call_log(log_category::APP, 3, cobj_domain(call_object),
             str::sprintf("Placed call cannot go on without %s", str::make_arg(str(feature))));
    cobj_hangup(call_object, 486, str("Busy Here"));
}

// Snooze: the wake-up time of the account five minutes from now, in its
// zone, as "h:m" (the extension field normalises it).
void snooze(int account) REQUIRES(ctrl_run_mutex)
{
    const time_date_struct now = account_local_time(account);
    int hour = now.hour;
    int minute = now.minute + 5;
    if (minute >= 60) {
        minute -= 60;
        hour = hour + 1 == 24 ? 0 : hour + 1;
    }
    set_extension_value(account, extensions_col::wakeup, str::sprintf("%d:%d", str::make_arg(hour), str::make_arg(minute)));
}

}  // namespace

time_date_struct account_local_time(int account)
{
    return get_localtime3(int64_t(atimestamp::now().get_time()), get_user_timezone(account));
}

void caller_to_extcall(caller& view)
{
    const int call_object = view.cobj;
    hand_over(call_object, view.owner, "extcall");
    call_object_at(call_object).set_i1(account_name(view.account), true);
    // The external call reads the columns with its own meaning: nothing of
    // the caller view is written back over them.
    view.detach();
    if (call_object_hooks.extcall_ask_number) call_object_hooks.extcall_ask_number(call_object);
    else feature_missing(call_object, "the external calls");
}

bool caller_wakeup_failed(int, int leg, const str& reason)
{
    const int account = call_leg_at(leg).ext().to_int();
    if (extension_id(account) == 0) return true;
    const int domain = account_domain(account);
    if (call_object_hooks.send_action_url)
        call_object_hooks.send_action_url(domain, domains.get(domain, domains_col::acturl_missedwakeup));
    const str address = get_extension_value(account, extensions_col::wakeup_fail_email);
    if (!address.empty() && call_object_hooks.send_text_email)
        call_object_hooks.send_text_email(
            address,
            str::sprintf("Wakeup service: %s did not answer the wakeup call.", str::make_arg(account_address(account))),
            str::sprintf("Reason %s\n. Please send someone to the guest room and wake them up!",
                         str::make_arg(reason)));
    return true;
}

str caller_prompts(const caller& view)
{
    const call_object_duties& hooks = call_object_hooks;
    if (view.kind == "c2d") {
        str list("$a/aa_clickdial.wav");
        const str number = hooks.say_phone_number ? hooks.say_phone_number(view.first_party) : str();
        if (!number.empty()) list += str(" ") + number;
        return list + " $a/bi_press_1.wav space50";
    }
    if (view.kind == "camp") {
        str list("$a/aa_extension.wav");
        const str digits = hooks.say_digits ? hooks.say_digits(account_name(view.account)) : str();
        if (!digits.empty()) list += str(" ") + digits;
        return list + " $a/aa_now_available.wav space50";
    }
    if (view.kind == "mwi") return str("$a/mb_your_mailbox.wav space50");
    if (view.kind == "jc") return str("$a/co_welcome_conference.wav $a/co_join.wav space50");
    if (view.kind == "wakeup") {
        const time_date_struct now = account_local_time(view.account);
        str list("$a/wk_call.wav space10 $a/wk_curr_time.wav");
        const str spoken_time =
            hooks.say_time ? hooks.say_time(str::sprintf("%d:%d", str::make_arg(now.hour), str::make_arg(now.minute)),
                                            call_object_at(view.cobj).lang())
                           : str();
        if (!spoken_time.empty()) list += str(" ") + spoken_time;
        list += " space10 $a/wk_snooze.wav";
        const str key = hooks.press_key_prompt ? hooks.press_key_prompt(1) : str();
        if (!key.empty()) list += str(" ") + key;
        return list + " space50";
    }
    if (view.kind == "cb") return str("space20");
    return str();
}

bool caller_answered(int call_object, const dialog_response_input& response)
{
    const int leg = legs_find(leg_column::id, response.call_id);
    if (leg == 0) return false;
    caller view(call_object, leg);
    view.leg = leg;
    view.key = response.call_id;
    call_object_at(call_object).set_leg(leg, true);
    // The other phones stop ringing as completed elsewhere.
    for (int other : legs_select(leg_column::ref, str(call_object, 1))) {
        if (other == leg) continue;
        dialog_state_request stop;
        stop.code = 1487;
        stop.reason = "Request Terminated";
        send_set_dialog_state(other, call_leg_at(other).id(), stop);
    }
    cobj_cancel_callback(call_object, str(caller_ringing_timer));
    cobj_schedule_callback(call_object, view.answer_limit * 1000, view.kind, str(), false);
    if (view.kind == "c2d2") {
        route_to_destination(view);
        return false;
    }
    if (view.kind == "ccb") {
        const str destination = get_extension_value(view.account, extensions_col::cell_callback_dest);
        if (!destination.empty()) {
            view.destination = destination;
            route_to_destination(view);
            return false;
        }
        // No destination of its own: the domain's star code for calls from
        // a cell phone, as if the answered party had dialled it.
        const str code = domains.get(cobj_domain(call_object), domains_col::code_cm);
        hand_over(call_object, view.account, "starcode");
        view.detach();
        if (call_object_hooks.starcode_start) call_object_hooks.starcode_start(call_object, code);
        else feature_missing(call_object, "the star codes");
        return false;
    }
    cobj_set_state(call_object, str("connected"));
    if (call_object_hooks.cobj_set_stage) call_object_hooks.cobj_set_stage(call_object, str("dw"));
    dialog_state_request announce;
    announce.prompts = caller_prompts(view);
    announce.loop = true;
    announce.alert = view.kind == "cb";
    announce.code = 200;
    announce.reason = "Ok";
    send_set_dialog_state(leg, response.call_id, announce);
    return false;
}

void caller_failed(int call_object, int code, const dialog_response_input& response)
{
    const int leg = legs_find(leg_column::id, response.call_id);
    if (leg == 0) return;
    const int trunk = call_leg_at(leg).trunk().to_int();
    const str number = call_leg_at(leg).number();
    if (trunk != 0 && call_object_hooks.trunk_failover && call_object_hooks.place_call &&
        call_object_hooks.trunk_failover(trunk, code, number)) {
        caller view(call_object, 0);
        int new_leg = 0;
        if (call_object_hooks.place_call(new_leg, call_object, leg, view.account, number, call_leg_at(leg).prio(),
                                         !call_leg_at(leg).cell_leg().empty()) == 0)
            return;
    }
    // Only legs that still ring count: a leg that failed a moment ago keeps
    // its row until the engine reports its end.
    for (int other : legs_select(leg_column::ref, str(call_object, 1)))
        if (other != leg && call_leg_at(other).state() != "terminated") return;
    call_log(log_category::APP, 6, cobj_domain(call_object),
             str("Caller: Called party rejected or did not press any DTMF after connecting"));
    if (call_object_at(call_object).dialog_state() == "wakeup") caller_wakeup_failed(call_object, leg, str("error"));
    cobj_hangup(call_object, 486, str("Busy Here"));
}

void caller_dtmf(int call_object, int, const str& digits)
{
    if (digits.length() != 1) {
        call_log(log_category::APP, 0, cobj_domain(call_object),
                 str::sprintf("Caller: Received unknown DTMF %s",
                              str::make_arg(logged_digits(digits, log_category::APP, cobj_domain(call_object)))));
        return;
    }
    caller view(call_object, 0);
    cobj_remove_callbacks(call_object, false);
    const call_object_duties& hooks = call_object_hooks;
    if (view.kind == "cb") {
        caller_to_extcall(view);
        return;
    }
    if (view.kind == "camp" && digits == "2") {
        cobj_hangup(call_object, 486, str("Busy Here"));
        return;
    }
    if (digits != "1") return;
    if (view.kind == "c2d") {
        route_to_destination(view);
    } else if (view.kind == "camp") {
        hand_over(call_object, 0, "attendant");
        view.detach();
        if (hooks.attendant_answer) hooks.attendant_answer(call_object, account_name(view.account));
        else feature_missing(call_object, "the attendant");
    } else if (view.kind == "mwi") {
        hand_over(call_object, view.account, "mailbox");
        if (hooks.cobj_set_diversion) hooks.cobj_set_diversion(call_object, view.account, str("follow-me"));
        view.detach();
        if (hooks.mailbox_start) hooks.mailbox_start(call_object, view.account);
        else feature_missing(call_object, "the mailboxes");
    } else if (view.kind == "jc") {
        hand_over(call_object, view.account, "conference");
        view.detach();
        if (hooks.conference_join_scheduled)
            hooks.conference_join_scheduled(call_object, view.account, view.first_party, view.owner);
        else
            feature_missing(call_object, "the conferences");
    } else if (view.kind == "wakeup") {
        snooze(view.account);
        cobj_hangup(call_object, 486, str("Busy Here"));
    }
}

void caller_eof(int call_object)
{
    caller view(call_object, 0);
    if (view.kind == "cb") caller_to_extcall(view);
}

void caller_timeout(int call_object, int value, const str& event, const str&)
{
    call_log(log_category::APP, 6, cobj_domain(call_object), str("Caller: No answer from called party, hanging up"));
    if (call_object_at(call_object).dialog_state() == "wakeup") {
        // A value is the leg of a trunk's request time-out. The ringing
        // limit names no leg: a guest who slept through the ringing is the
        // one the desk most needs to hear of, so one of the legs that rang
        // the room stands for it. The answer timer (the guest picked up)
        // reports nothing.
        int leg = value;
        if (leg == 0 && event == caller_ringing_timer) {
            for (int rung : legs_select(leg_column::ref, str(call_object, 1))) {
                if (call_leg_at(rung).ext().to_int() == 0) continue;
                leg = rung;
                break;
            }
        }
        if (leg != 0) caller_wakeup_failed(call_object, leg, str("timeout"));
    }
    cobj_hangup(call_object, 486, str("Busy Here"));
}

bool caller_hold(int, bool)
{
    return false;
}

void install_caller_call_type()
{
    install_boundary(*call_type_hooks(str("caller")),
                     {
                         .timeout = caller_timeout,
                         .eof = caller_eof,
                         .dtmf = caller_dtmf,
                         .hold = caller_hold,
                         .answered = caller_answered,
                         .failed = caller_failed,
                     },
                     {"A placed call waits for its rung party's answer, key or failure: the ringing, the keys "
                      "and ends of other legs and a hang-up need nothing beyond the generic call handling, and it "
                      "plays no hold music of its own.",
                      {"hangup", "leg_dtmf", "leg_eof", "moh_source", "ringing"}});
}
