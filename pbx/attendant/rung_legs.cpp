// The events of the legs an attendant call rings: ringing, the answer (with
// the screening of anonymous callers and the confirmation of cell phones),
// failures with trunk failover, the called party's screening keys and
// redirection, hang-ups, hold, a blind transfer's return, and moving a leg
// into a call-management dialog of its own. Runs with ctrl_run_mutex held.
#include <map>

#include "ctrl/dialog_events.h"
#include "ctrl/media_file_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/attendant/attendant.h"
#include "pbx/attendant/attendant_prompts.h"
#include "pbx/attendant/attendant_vocabulary.h"
#include "pbx/attendant/camp_on.h"
#include "pbx/calls/call_answer.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/calls/dialog_responses.h"
#include "pbx/routing/routing_hooks.h"
#include "pbx/routing/trunk_failover.h"
#include "runtime/log/log.h"
#include "runtime/log/log_masking.h"
#include "sip/message/from_to_spec.h"

namespace {

void app_log(const attendant& view, int level, const str& text)
{
    call_log(log_category::APP, level, view.domain, text);
}

// Whether the rung leg went to a registration of the extension itself.
bool own_registration(int leg, int target) REQUIRES(ctrl_run_mutex)
{
    const str registration = call_leg_at(leg).reg();
    if (registration.empty()) return false;
    for (int row : registrations.select(registrations_col::callid, registration))
        if (registrations.get(row, registrations_col::tuser).to_int() == redirect_target(target)) return true;
    return false;
}

bool code_listed(const str& codes, int code)
{
    for (int i = 0;; i++) {
        const str word = codes.word(i, str(" "));
        if (word.empty()) return false;
        if (word == str(code, 1)) return true;
    }
}

// Every leg but the caller's and the kept one ends, as having lost.
void end_other_called_legs(const attendant& view, int kept) REQUIRES(ctrl_run_mutex)
{
    for (int leg : legs_select(leg_column::ref, str(view.call_object, 1)))
        if (leg != kept && leg != view.leg) leg_hangup(view.call_object, leg, 1487, str("Request Terminated"));
}

// The last rung leg failed (or the domain stops all on this code).
void decide_failure(attendant& view, int failed, int code, const str& redirect, const str& reason)
    REQUIRES(ctrl_run_mutex)
{
    if (code < 300 || code >= 400 || redirect.empty()) {
        // The phone was reached and refused the media the caller offered (no
        // common codec, or a security the caller lacks): that is no missed
        // call a mailbox or a callback would mend, and the caller learns it.
        if (code == 488 || code == 606) {
            app_log(view, 5, str::sprintf("Attendant: The called party cannot take the media (%d)", str::make_arg(code)));
            attendant_refuse(view, attendant_state::busy, code,
                             reason.empty() ? str(code == 488 ? "Not Acceptable Here" : "Not Acceptable") : reason);
            return;
        }
        if (code == 486 || code == 603) {
            view.busy_code = code;
            attendant_busy(view);
        } else {
            attendant_unavailable(view);
        }
        return;
    }
    const int extension = call_leg_at(failed).ext().to_int();
    const str user = from_to_spec(redirect).addr_spec().get_user();
    const int named = find_account(view.domain, user);
    const str voicemail_code = domains.get(view.domain, domains_col::code_govm);
    if ((named == extension || (!voicemail_code.empty() && user == voicemail_code)) && mailbox_enabled(extension)) {
        attendant_to_mailbox(view, str("user-busy"), 0);
        return;
    }
    // A phone may only send its own caller on to a place inside this
    // system: the redirect is followed when the phone is the extension's
    // own registration or the target is an account here.
    if (named != 0 || own_registration(failed, view.target) || user == voicemail_code) {
        attendant_forward(view, user, str("user-busy"));
        return;
    }
    attendant_unavailable(view);
}

// Keys of the called party while the caller waits for the decision.
void screening_key(attendant& view, int leg, const str& key) REQUIRES(ctrl_run_mutex)
{
    const str cell_leg = call_leg_at(leg).cell_leg();
    if (!call_leg_at(leg).trunk().empty() && cell_leg != "alerting") return;
    if (cell_leg == "alerting") call_leg_at(leg).set_cell_leg(str("confirmed"), true);
    for (int other : legs_select(leg_column::ref, str(view.call_object, 1)))
        if (other != leg && other != view.leg) leg_hangup(view.call_object, other, 1487, str("Request Terminated"));
    if (key == "1") {
        attendant_drop_name_file(view);
        attendant_answer_leg(view, leg, 200);
    } else if (key == "2") {
        attendant_drop_name_file(view);
        attendant_call_management(view, leg);
        attendant_busy(view);
    } else if (key == "3" && mailbox_enabled(view.target)) {
        attendant_drop_name_file(view);
        attendant_call_management(view, leg);
        attendant_to_mailbox(view, str("deflection"), 0);
    } else if (key == "4") {
        view.redirect_number = str();
        attendant_set_state(view, attendant_state::ring_regirect);
    } else if (key == "5") {
        attendant_drop_name_file(view);
        const int parker = call_leg_at(leg).ext().to_int();
        if (attendant_hooks.park_on_orbit)
            attendant_hooks.park_on_orbit(parker, view.call_object, view.leg, leg, parker, true);
        else
            app_log(view, 3, str("Attendant: No park orbit to take the call"));
        attendant_call_management(view, leg);
    } else if (key == "6") {
        attendant_drop_name_file(view);
        attendant_call_management(view, leg);
        add_to_callback_list(view);
    } else if (key == "0") {
        const str escape = mailbox_escape_target(view.domain, view.target);
        if (escape.empty()) return;
        attendant_drop_name_file(view);
        attendant_forward(view, escape, str("deflection"));
    }
}

// The called party types where the caller goes.
void redirect_key(attendant& view, int leg, const str& key) REQUIRES(ctrl_run_mutex)
{
    attendant_stop_leg_prompt(view, leg);
    const char c = key[0];
    if (c >= '0' && c <= '9') {
        view.redirect_number += key;
    } else if (key == "#") {
        attendant_drop_name_file(view);
        attendant_call_management(view, leg);
        attendant_forward(view, view.redirect_number, str("deflection"));
    } else if (key == "*") {
        // A star first starts a star code; later it returns to the menu.
        if (view.redirect_number.empty())
            view.redirect_number += key;
        else
            attendant_set_state(view, attendant_state::ask4);
    }
}

}  // namespace

void attendant_ringing(int call_object, const dialog_response_input&)
{
    attendant view(call_object, 0);
    cobj_cancel_callback(call_object, attendant_timer::timeout);
    if (!is_connected_state(call_object_at(call_object).state())) cobj_set_state(call_object, str("alerting"));
    if (view.state == attendant_state::noise) attendant_set_state(view, attendant_state::ringing);
}

bool attendant_answered(int call_object, const dialog_response_input& response)
{
    attendant view(call_object, 0);
    cobj_remove_callbacks(call_object, false);
    const int leg = find_leg_by_key(response.call_id);
    if (leg == 0) return true;
    if (!response.internal) {
        const int extension = call_leg_at(leg).ext().to_int();
        if (!call_leg_at(leg).trunk().empty() && extension != 0 &&
            !get_extension_value(extension, extensions_col::cell_conn).empty()) {
            attendant_play_leg(view, leg, attendant_screening_prompt(view));
            return false;
        }
        if (view.state == attendant_state::ask3) {
            end_other_called_legs(view, leg);
            attendant_set_state(view, attendant_state::ask4);
            attendant_play_leg(view, leg, attendant_screening_prompt(view));
            return false;
        }
    }
    attendant_set_state(view, attendant_state::connected);
    return true;
}

void attendant_failed(int call_object, int code, const dialog_response_input& response)
{
    attendant view(call_object, 0);
    const int failed = find_leg_by_key(response.call_id);
    if (failed == 0) return;
    const str trunk = call_leg_at(failed).trunk();
    if (!trunk.empty() && call_object_hooks.place_call &&
        trunk_failover(trunk.to_int(), code, call_leg_at(failed).number())) {
        int new_leg = 0;
        const bool cell = !call_leg_at(failed).cell_leg().empty();
        if (call_object_hooks.place_call(new_leg, call_object, view.leg, view.target, call_leg_at(failed).number(),
                                         call_leg_at(failed).prio(), cell) == 0) {
            if (new_leg != 0) call_leg_at(new_leg).set_ext(str(view.target, 1), true);
            if (call_object_hooks.notify_watchers) call_object_hooks.notify_watchers(view.target);
            return;
        }
    }
    const int count = legs_count(leg_column::ref, str(call_object, 1));
    if (count > 2) {
        if (!code_listed(domains.get(view.domain, domains_col::urc), code)) return;
        cobj_remove_callbacks(call_object, false);
        for (int leg : legs_select(leg_column::ref, str(call_object, 1)))
            if (leg != failed && !call_leg_at(leg).inbound())
                leg_hangup(call_object, leg, 1487, str("Request Terminated"));
    } else {
        cobj_remove_callbacks(call_object, false);
    }
    decide_failure(view, failed, code, response.redirect, response.explanation);
}

void attendant_leg_eof(int call_object, int, const str& call_id)
{
    attendant view(call_object, 0);
    const int leg = find_leg_by_key(call_id);
    if (leg == 0) return;
    if (view.state == attendant_state::ask4 || view.state == attendant_state::callback_added)
        attendant_play_leg(view, leg, attendant_screening_prompt(view));
}

void attendant_leg_dtmf(int call_object, const str& call_id, const str& key)
{
    attendant view(call_object, 0);
    const int leg = find_leg_by_key(call_id);
    if (leg == 0) return;
    if (key.length() != 1) {
        app_log(view, 0,
                str::sprintf("Attendant: Received unknown DTMF %s",
                             str::make_arg(logged_digits(key, log_category::APP, view.domain))));
        return;
    }
    if (view.state == attendant_state::ask4 || view.state == attendant_state::ringing ||
        view.state == attendant_state::ask3) {
        screening_key(view, leg, key);
    } else if (view.state == attendant_state::ring_regirect) {
        redirect_key(view, leg, key);
    } else if (view.state == attendant_state::connected) {
        if (key == "1") {
            view.match_list = str();
            attendant_drop_name_file(view);
            attendant_answer_leg(view, leg, 200);
        }
        cobj_cancel_callback(view.call_object, attendant_timer::dtmf_idle);
        attendant_schedule(view, 5, attendant_timer::dtmf_idle);
    }
}

void attendant_hangup(int call_object, int leg, int primary)
{
    attendant view(call_object, 0);
    const int other = cobj_other_leg(call_object, leg);
    if (leg == primary || view.state == attendant_state::connected) {
        attendant_drop_name_file(view);
        if (attendant_ringing_state(view.state) || view.state == attendant_state::no_answer)
            attendant_missed_call(view);
        if (!call_leg_at(leg).cell_leg().empty()) {
            // The cell user's parked calls go with the cell phone.
            const str parker = call_leg_at(leg).ext();
            for (int parked : cobjs_select(cobj_column::type, str("orbit"), cobj_column::ia, parker))
                cobj_hangup(parked, 486, str("Busy Here"));
            cobj_hangup(call_object, 486, str("Busy Here"));
            return;
        }
        if (other != 0 && call_leg_at(other).cell_leg() == "confirmed" && view.state == attendant_state::connected)
            attendant_call_management(view, other);
        cobj_hangup(call_object, 486, str("Busy Here"));
        return;
    }
    if (view.state == attendant_state::ask4) view.state = attendant_state::ask3;
}

bool attendant_hold(int call_object, bool)
{
    attendant view(call_object, 0);
    return view.state == attendant_state::connected;
}

void attendant_refer(attendant& view, int account)
{
    const int back = domains.get(view.domain, domains_col::trback).to_int();
    if (back <= 0) return;
    view.transfer_back = account_name(account);
    attendant_schedule(view, back, attendant_timer::blind);
}

void attendant_answer_leg(attendant& view, int leg, int code)
{
    dialog_response_input response;
    response.call_id = call_leg_at(leg).id();
    response.code = code;
    response.explanation = str("Internally Generated");
    response.internal = true;
    // The inner view writes "connected" back before this one ends; this one
    // then writes only what it changed itself.
    on_dialog_response(&response);
    if (cobjs.exists(view.call_object)) view.state = call_object_at(view.call_object).dialog_state().word(0, str(" "));
}

void attendant_drop_name_file(attendant& view)
{
    if (view.name_file.empty()) return;
    send_delete_file(view.name_file, false);
    view.name_file = str();
}

void start_call_management(int domain, int call_object, int leg)
{
    const int copy = cobjs.add(false);
    cobjs.touch(copy);
    for (int i = 0; i < typed_table<cobjs_col>::column_count; i++)
        cobjs.set(copy, cobjs_col(i), cobjs.get(call_object, cobjs_col(i)), false, false);
    call_leg_at(leg).set_ref(copy, true);
    call_object_at(copy).set_leg(leg, true);
    const str code = domains.get(domain, domains_col::code_cm);
    if (code.empty()) return;
    set_call_owner(copy, call_leg_at(leg).ext().to_int(), str("starcode"), 0);
    if (call_object_hooks.starcode_start)
        call_object_hooks.starcode_start(copy, code);
    else
        call_log(log_category::APP, 3, domain, str("Attendant: No star-code dialog for call management"));
}

void attendant_call_management(attendant& view, int leg)
{
    start_call_management(view.domain, view.call_object, leg);
}

bool extension_has_legs(int account)
{
    return account != 0 && is_extension(account) && !legs_select(leg_column::ext, str(account, 1)).empty();
}
