// The events of hunt-group member legs and the "hunt" call type's entries.
#include "pbx/attendant/hunt_members.h"

#include "ctrl/dialog_commands.h"
#include "ctrl/dialog_events.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "pbx/attendant/attendant_vocabulary.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/attendant/hunt_group.h"
#include "pbx/attendant/hunt_stages.h"
#include "pbx/calls/call_answer.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/calls/dialog_responses.h"
#include "pbx/calls/prompt_index.h"
#include "pbx/routing/call_phases.h"
#include "pbx/routing/call_placement.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/trunk_failover.h"
#include "runtime/log/log.h"
#include "runtime/log/log_masking.h"
#include "runtime/sync/boundary.h"

namespace {

void app_log(const hunt& view, int level, const str& text)
{
    call_log(log_category::APP, level, view.domain, text);
}

bool in_stage(const hunt& view)
{
    return view.state == "stage1" || view.state == "stage2" || view.state == "stage3";
}

str leg_column(int leg, legs_col column) REQUIRES(ctrl_run_mutex)
{
    return legs.get(leg, column);
}

}  // namespace

str hunt_connect_prompt() { return str(" $a/aa_connect_call.wav space50"); }

bool hunt_member_prompt(hunt&, int leg, const str& prompts)
{
    dialog_state_request request;
    request.prompts = prompts;
    request.alert = true;
    request.code = 200;
    request.reason = str("Ok");
    send_set_dialog_state(leg, leg_column(leg, legs_col::id), request);
    return true;
}

void hunt_member_accept(hunt& view, int leg, int code)
{
    dialog_response_input response;
    response.call_id = leg_column(leg, legs_col::id);
    response.code = code;
    response.explanation = str("Internally Generated");
    response.internal = true;
    // The inner dispatch builds, uses and writes back a view of its own;
    // this one picks up its state so that its write-back undoes nothing.
    on_dialog_response(&response);
    if (view.call_object != 0 && cobjs.exists(view.call_object)) view.state = cobjs.get(view.call_object, cobjs_col::is);
}

void hunt_ringing(hunt& view, const dialog_response_input&)
{
    cobj_set_state(view.call_object, str("alerting"));
    hunt_caller_progress(view, ringback_file(view.group));
    cobj_set_stage(view.call_object, str("dr"));
}

bool hunt_answered(hunt& view, const dialog_response_input& response, bool internal)
{
    if (view.state == attendant_state::connected) {
        app_log(view, 3, str::sprintf("Hunt: Call %s already connected", str::make_arg(response.call_id)));
        return false;
    }
    const int leg = find_leg_by_key(response.call_id);
    if (leg != 0 && !internal) {
        const int extension = leg_column(leg, legs_col::ext).to_int();
        if (leg_column(leg, legs_col::trunk).to_int() != 0 && extension != 0 &&
            !get_extension_value(extension, extensions_col::cell_conn).empty()) {
            // The stage timer keeps running: a member who answers and never
            // confirms must not hold back the next stage.
            hunt_member_prompt(view, leg, hunt_connect_prompt());
            return false;
        }
    }
    cobj_remove_callbacks(view.call_object, false);
    if (leg != 0) cobjs.set(view.call_object, cobjs_col::ia, leg_column(leg, legs_col::ext), false);
    if (view.target.empty()) {
        view.state = attendant_state::connected;
        cobj_set_state(view.call_object, str("connected"));
        cobj_set_stage(view.call_object, str("dt"));
        return true;
    }
    // A click-to-hunt call: the answering member becomes the calling party.
    const int call = view.call_object;
    cobjs.set(call, cobjs_col::leg, str(leg, 1), false);
    view.call_object = 0;
    route_call(view.group, account_dial_plan(view.group), call, view.target);
    return false;
}

void hunt_failed(hunt& view, int code, const dialog_response_input& response)
{
    const int leg = find_leg_by_key(response.call_id);
    if (leg == 0) return;
    const int trunk = leg_column(leg, legs_col::trunk).to_int();
    const str number = leg_column(leg, legs_col::number);
    if (trunk != 0 && trunk_failover(trunk, code, number)) {
        int new_leg = 0;
        if (place_call(new_leg, view.call_object, view.caller_leg, view.group, number,
                       leg_column(leg, legs_col::prio).to_int(), !leg_column(leg, legs_col::cell_leg).empty()) == 0) {
            const int extension = leg_column(leg, legs_col::ext).to_int();
            const bool member_extension = extension != 0 && is_extension(extension);
            if (member_extension) legs.set(new_leg, legs_col::ext, str(extension, 1), false);
            legs.set(new_leg, legs_col::party, leg_column(leg, legs_col::party), false);
            if (member_extension && call_object_hooks.notify_watchers) call_object_hooks.notify_watchers(extension);
        }
        return;
    }
    const unsigned rows = unsigned(legs.select(legs_col::ref, str(view.call_object, 1)).size());
    app_log(view, 6, str::sprintf("Hunt member returns error code (%d members)", str::make_arg(rows)));
    // Ended legs whose rows are not yet gone do not ring: the stage is over
    // once no other member leg is alive, with or without a caller leg.
    if (in_stage(view) && !hunt_member_leg_alive(view.call_object, view.caller_leg, leg)) hunt_next_stage(view);
}

void hunt_member_dtmf(hunt& view, const str& leg_key, const str& digits)
{
    const int leg = find_leg_by_key(leg_key);
    if (leg == 0) return;
    if (digits.length() != 1) {
        app_log(view, 0,
                str::sprintf("Hunt: Received unknown DTMF %s",
                             str::make_arg(logged_digits(digits, log_category::APP, view.domain))));
        return;
    }
    if (!in_stage(view) || leg_column(leg, legs_col::cell_leg) != "alerting") return;
    if (digits == "1") {
        legs.set(leg, legs_col::cell_leg, str("confirmed"), false);
        cobj_disconnect_others(view.call_object, leg, 1487, str("Call Completed Elsewhere"));
        hunt_member_accept(view, leg, 200);
        return;
    }
    // Any other key declines: this member's leg ends, the others ring on,
    // and when none is left the next stage starts.
    leg_hangup(view.call_object, leg, 603, str("Decline"));
    if (!hunt_member_leg_alive(view.call_object, view.caller_leg, leg)) hunt_next_stage(view);
}

void hunt_member_eof(hunt& view, const str& leg_key)
{
    const int leg = find_leg_by_key(leg_key);
    if (leg != 0 && in_stage(view)) hunt_member_prompt(view, leg, hunt_connect_prompt());
}

bool hunt_hold(hunt& view) { return view.state == attendant_state::connected; }

str hunt_moh_source(hunt& view)
{
    const int music = hunt_setting(view, hunts_col::moh).to_int();
    if (music > 0 && mohs.exists(music)) {
        const str owner = mohs.get(music, mohs_col::domain);
        if (owner.empty() || owner.to_int() == view.domain)
            return format_moh_source(mohs.get(music, mohs_col::type), mohs.get(music, mohs_col::file));
    }
    return get_domain_moh(view.domain);
}

void hunt_hangup(hunt& view, int leg, int primary)
{
    if (leg == primary || view.state == attendant_state::connected) cobj_hangup(view.call_object, 486, str("Busy Here"));
}

void register_hunt_call_type()
{
    install_view_call_type<hunt>("hunt", {
        .timeout = [](hunt& view, int, const str& event, const str&) REQUIRES(ctrl_run_mutex) {
            hunt_timeout(view, event);
        },
        .hangup = [](hunt& view, int leg, int primary) REQUIRES(ctrl_run_mutex) { hunt_hangup(view, leg, primary); },
        .leg_eof = [](hunt& view, int, const str& call_id) REQUIRES(ctrl_run_mutex) { hunt_member_eof(view, call_id); },
        .leg_dtmf = [](hunt& view, const str& call_id, const str& digits) REQUIRES(ctrl_run_mutex) {
            hunt_member_dtmf(view, call_id, digits);
        },
        .hold = [](hunt& view, bool) REQUIRES(ctrl_run_mutex) { return hunt_hold(view); },
        .moh_source = [](hunt& view, int, int) REQUIRES(ctrl_run_mutex) { return hunt_moh_source(view); },
        .ringing = [](hunt& view, const dialog_response_input& response) REQUIRES(ctrl_run_mutex) {
            hunt_ringing(view, response);
        },
        .answered = [](hunt& view, const dialog_response_input& response) REQUIRES(ctrl_run_mutex) {
            return hunt_answered(view, response, response.internal);
        },
        .failed = [](hunt& view, int code, const dialog_response_input& response) REQUIRES(ctrl_run_mutex) {
            hunt_failed(view, code, response);
        },
    }, {
        // The caller's own keys and end of playback do nothing in a hunt call.
        .eof = [](int) {},
        .dtmf = [](int, int, const str&) {},
    });
}
