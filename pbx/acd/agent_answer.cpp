// Agent answer, connection and the end of a queue call.
#include "pbx/acd/agent_answer.h"

#include "ctrl/dialog_commands.h"
#include "ctrl/dialog_events.h"
#include "db/schema.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/acd_statistics_cache.h"
#include "pbx/acd/agent_lists.h"
#include "pbx/acd/agent_selection.h"
#include "pbx/acd/connect_mail.h"
#include "pbx/acd/outbound_list.h"
#include "pbx/acd/queue_waiting.h"
#include "pbx/acd/ringing_stages.h"
#include "pbx/acd/welcome_service.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/call_answer.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_recording.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/calls/dialog_responses.h"
#include "pbx/routing/call_placement.h"
#include "pbx/routing/trunk_failover.h"
#include "runtime/sync/boundary.h"

namespace {

str leg_column(int leg, legs_col column) REQUIRES(ctrl_run_mutex)
{
    return legs.get(leg, column);
}

bool offering(const acd& view)
{
    return view.state == acd_state::ringing || view.state == acd_state::next;
}

// The result code of a call that ends in the state, and the reason its
// last welcome notice gives.
void end_code(const str& state, str& code, str& reason)
{
    if (state == acd_state::waiting || state == acd_state::next || state == acd_state::init)
        code = reason = acd_result::hangup_waiting;
    else if (state == acd_state::ringing)
        code = reason = acd_result::hangup_ringing;
    else if (state == acd_state::rejecting)
        code = reason = acd_result::hangup_rejecting;
    else {
        code = acd_result::hangup_connected;
        reason = "normal";
    }
}

// The agent hearing the alias announcement hung up before taking the call.
// The answer had removed the call's timers and ended the other agents'
// legs; left as it is, the caller would stay "ringing" with nobody rung,
// and no later caller of the queue would be offered. The caller waits
// again with its timers, and the queue serves its next call.
void back_to_waiting(acd& view) REQUIRES(ctrl_run_mutex)
{
    view.i6 = false;
    acd_log(view, 7, str("Agent hung up during the announcement, back to waiting"));
    acd_enter_queue(view);
    // The waiting limit still counts from the caller's entry.
    const str wait_time = acds.get(acd_settings_row(view.account), acds_col::wait_time);
    if (!wait_time.empty()) {
        const int waited = view.i7 < call_wall_clock() ? call_wall_clock().seconds_since(view.i7) : 0;
        const int left = wait_time.to_int() - waited;
        cobj_schedule_callback(view.call_object, (left < 1 ? 1 : left) * 1000, str(acd_timer::wait), str(), false);
    }
    const int next = acd_next_call(view.account, 0);
    if (next == view.call_object) {
        acd_next_stage(view);
    } else if (next != 0) {
        acd other(next, 0);
        acd_next_stage(other);
    }
}

}  // namespace

str acd_connect_prompt() { return str(" $a/aa_connect_call.wav space50"); }

bool acd_play_to_leg(acd&, int leg, const str& prompts)
{
    dialog_state_request request;
    request.prompts = prompts;
    request.loop = false;
    request.alert = true;
    request.cache = false;
    request.code = 200;
    request.reason = str("Ok");
    send_set_dialog_state(leg, leg_column(leg, legs_col::id), request);
    return true;
}

void acd_ringing(acd& view)
{
    acd_clear_statistics_cache(view.domain);
    cobj_set_state(view.call_object, str("alerting"));
}

bool acd_answered(acd& view, const dialog_response_input& response, bool internal)
{
    if (view.state == acd_state::connected) {
        acd_log(view, 3, str("Call already connected"));
        return false;
    }
    acd_clear_statistics_cache(view.domain);
    const int leg = find_leg_by_key(response.call_id);
    if (leg != 0 && !internal && leg_column(leg, legs_col::cell_leg) == "alerting") {
        const int agent = leg_column(leg, legs_col::ext).to_int();
        if (agent != 0) {
            if (get_extension_value(agent, extensions_col::cell_conn).empty()) {
                legs.set(leg, legs_col::cell_leg, str("connected"), false);
            } else {
                // The call's timers stay: a cell phone that answers and
                // never confirms (a carrier's mailbox) must not hold back
                // the next stage or the ring time-out.
                acd_play_to_leg(view, leg, acd_connect_prompt());
                return false;
            }
        }
    }
    cobj_remove_callbacks(view.call_object, false);
    if (view.state == acd_state::outbound_dialling) {
        acd_set_state(view, str(acd_state::outbound_connected));
        acd_outbound_mark(view.i5, true);
    } else {
        const int alias = cobjs.get(view.call_object, cobjs_col::il).to_int();
        const str announcement = alias != 0 ? user_alias.get(alias, user_alias_col::wav) : str();
        if (!announcement.empty() && leg != 0) {
            cobj_disconnect_others(view.call_object, leg, 1487, str("Call Completed Elsewhere"));
            acd_play_to_leg(view, leg, announcement);
            view.i6 = true;
            return false;
        }
        acd_set_state(view, str(acd_state::connected));
    }
    if (leg == 0) return false;
    acd_connect(view, leg);
    return true;
}

void acd_connect(acd& view, int agent_leg)
{
    const int row = acd_settings_row(view.account);
    const str contyp = acds.get(row, acds_col::contyp);
    if (contyp == acd_word::pickup || contyp == acd_word::ivr || contyp == acd_word::always)
        cobj_set_state(view.call_object, str("connected"));
    view.i3 = leg_column(agent_leg, legs_col::ext);
    const int agent = view.i3.to_int();
    if (agent != 0 && view.i3.is_number()) {
        cobjs.set(view.call_object, cobjs_col::ia, view.i3, false);
        // The notice and the pages read the agent from the row.
        cobjs.set(view.call_object, cobjs_col::i3, view.i3, false);
        acd_log(view, 8, str::sprintf("Connected agent %s", str::make_arg(account_name(agent))));
        acd_note_usage(view, row, agent);
        acd_remember_agent(view.i4, agent);
        acd_send_connect_email(view.domain, view.call_object, row, agent);
        acd_welcome_request(view.account, view.call_object, view.state, str());
    }
    acd_serve_next(view.account, view.call_object);
    const int primary = cobj_primary_leg(view.call_object);
    cobj_take_answer(view.call_object, primary, primary != 0 ? leg_column(primary, legs_col::id) : str(), agent_leg,
                     leg_column(agent_leg, legs_col::id));
    const int queue = cobjs.get(view.call_object, cobjs_col::iu).to_int();
    if (queue != 0 && recording_wanted(queue, recording_case::call_queue, view.domain)) {
        const int connected = cobjs.get(view.call_object, cobjs_col::ia).to_int();
        start_recording(view.call_object, primary, queue, str("i"), connected != 0 ? account_name(connected) : str());
    }
    if (cobjs.exists(view.call_object)) cobjs.set(view.call_object, cobjs_col::is, view.state, true);
    if (call_object_hooks.notify_watchers) call_object_hooks.notify_watchers(queue);
}

void acd_internal_answer(acd& view, int leg, int code)
{
    dialog_response_input response;
    response.call_id = leg_column(leg, legs_col::id);
    response.code = code;
    response.explanation = str("Internally Generated");
    response.internal = true;
    on_dialog_response(&response);
    // The inner dispatch wrote its own view back; this one takes its state
    // so that its write-back undoes nothing.
    if (view.call_object != 0 && cobjs.exists(view.call_object)) view.state = cobjs.get(view.call_object, cobjs_col::is);
}

void acd_agent_dtmf(acd& view, const str& call_id, const str& digits)
{
    const int leg = find_leg_by_key(call_id);
    if (leg == 0) return;
    if (digits.length() != 1) {
        acd_log(view, 0, str::sprintf("Received unknown DTMF %s", str::make_arg(acd_logged_digits(view, digits))));
        return;
    }
    if (!offering(view)) return;
    if (leg_column(leg, legs_col::cell_leg) == "alerting") {
        if (digits == "1") {
            cobj_disconnect_others(view.call_object, leg, 1487, str("Call Completed Elsewhere"));
            legs.set(leg, legs_col::cell_leg, str("confirmed"), false);
            acd_internal_answer(view, leg, 200);
        } else {
            // Any other key declines for this cell phone only: the other
            // agents ring on and the stages go on by their timers.
            leg_hangup(view.call_object, leg, 603, str("Decline"));
        }
        return;
    }
    if (view.i6 && digits == "#") {
        view.i6 = false;
        acd_play_to_leg(view, leg, str());
        acd_set_state(view, str(acd_state::connected));
        acd_connect(view, leg);
    }
}

void acd_agent_eof(acd& view, const str& call_id)
{
    const int leg = find_leg_by_key(call_id);
    if (leg == 0 || view.state != acd_state::ringing) return;
    if (view.i6) {
        view.i6 = false;
        acd_set_state(view, str(acd_state::connected));
        acd_connect(view, leg);
        return;
    }
    acd_play_to_leg(view, leg, acd_connect_prompt());
}

void acd_failed(acd& view, int code, const dialog_response_input& response)
{
    if (view.state == acd_state::outbound_dialling) {
        acd_outbound_mark(view.i5, false);
        acd_set_state(view, str(acd_state::outbound_connected));
    }
    const int leg = find_leg_by_key(response.call_id);
    if (leg == 0) return;
    const int trunk = leg_column(leg, legs_col::trunk).to_int();
    if (trunk == 0) return;
    const str number = leg_column(leg, legs_col::number);
    if (!trunk_failover(trunk, code, number)) return;
    int new_leg = 0;
    if (place_call(new_leg, view.call_object, view.leg, view.account, number, leg_column(leg, legs_col::prio).to_int(),
                   !leg_column(leg, legs_col::cell_leg).empty()) != 0 ||
        new_leg == 0)
        return;
    const int agent = leg_column(leg, legs_col::ext).to_int();
    const bool agent_leg = agent != 0 && is_extension(agent);
    if (agent_leg) legs.set(new_leg, legs_col::ext, str(agent, 1), false);
    legs.set(new_leg, legs_col::party, leg_column(leg, legs_col::party), false);
    if (agent_leg && call_object_hooks.notify_watchers) call_object_hooks.notify_watchers(agent);
}

void acd_hangup(acd& view, int leg, int primary)
{
    acd_clear_statistics_cache(view.domain);
    if (leg == primary || view.state == acd_state::connected) {
        str code, reason;
        end_code(view.state, code, reason);
        cobjs.set(view.call_object, cobjs_col::tr, code, true);
        acd_welcome_request(view.account, view.call_object, str("terminated"), reason);
        // An agent's leg whose INVITE had no answer yet outlives the caller
        // until its transaction ends: no stage may ring agents for the
        // ended call meanwhile, nor a timer play to it.
        cobj_remove_callbacks(view.call_object, false);
        // Nor may its row, while it lasts, stand as the call the queue
        // offers: the callers behind it would wait for nothing.
        const bool offered = view.state == acd_state::ringing || view.state == acd_state::next;
        if (offered) {
            view.state = str();
            cobjs.set(view.call_object, cobjs_col::is, view.state, true);
        }
        const int queue = view.account;
        const int ended = view.call_object;
        cobj_hangup(ended, 486, str("Busy Here"));
        if (offered) acd_serve_next(queue, ended);
        return;
    }
    if (view.state == acd_state::ringing && view.i6) {
        back_to_waiting(view);
        return;
    }
    if (view.state == acd_state::outbound_connected) {
        acd_play(view, str("$a/pb_call_next.wav"), false);
        acd_set_state(view, str(acd_state::outbound_prompt));
    }
}

void acd_serve_next(int queue, int skip)
{
    const int next = acd_next_call(queue, skip);
    if (next == 0) return;
    acd view(next, 0);
    acd_next_stage(view);
}

void acd_stage_changed(acd& view)
{
    acd_serve_next(view.account, view.call_object);
}

void acd_stage_changed_call(int call_object)
{
    acd view(call_object, 0);
    acd_stage_changed(view);
}

void register_acd_call_type()
{
    // The caller waits with music and announcements; the agents' phones
    // answer, confirm from a cell phone, hear the alias announcement and
    // hang up.
    install_view_call_type<acd>("acd", {
        .timeout = [](acd& view, int, const str& event, const str& data) REQUIRES(ctrl_run_mutex) {
            acd_timeout(view, event, data);
        },
        .hangup = [](acd& view, int leg, int primary) REQUIRES(ctrl_run_mutex) { acd_hangup(view, leg, primary); },
        .eof = [](acd& view) REQUIRES(ctrl_run_mutex) { acd_eof(view); },
        .leg_eof = [](acd& view, int, const str& call_id) REQUIRES(ctrl_run_mutex) { acd_agent_eof(view, call_id); },
        .dtmf = [](acd& view, int leg, const str& digits) REQUIRES(ctrl_run_mutex) { acd_dtmf(view, digits, leg); },
        .leg_dtmf = [](acd& view, const str& call_id, const str& digits) REQUIRES(ctrl_run_mutex) {
            acd_agent_dtmf(view, call_id, digits);
        },
        .hold = [](acd& view, bool) REQUIRES(ctrl_run_mutex) { return acd_hold(view); },
        .moh_source = [](acd& view, int, int) REQUIRES(ctrl_run_mutex) { return acd_moh_source(view); },
        .ringing = [](acd& view, const dialog_response_input&) REQUIRES(ctrl_run_mutex) { acd_ringing(view); },
        .answered = [](acd& view, const dialog_response_input& response) REQUIRES(ctrl_run_mutex) {
            acd_answered(view, response, response.internal);
            return false;
        },
        .failed = [](acd& view, int code, const dialog_response_input& response) REQUIRES(ctrl_run_mutex) {
            acd_failed(view, code, response);
        },
    });
}
