// The caller's keys in an attendant call: what every key does to the call's
// timers and music, the end of an anonymous caller's spoken name (which
// rings the extension with screening), leaving a ringing attempt, the
// offers after busy or no answer, and keys while connected. Runs with
// ctrl_run_mutex held, one key per event.
#include "ctrl/media_path_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/registrations.h"
#include "pbx/attendant/attendant.h"
#include "pbx/attendant/attendant_dtmf.h"
#include "pbx/attendant/attendant_prompts.h"
#include "pbx/attendant/attendant_vocabulary.h"
#include "pbx/attendant/cell_phones.h"
#include "pbx/attendant/door_opener.h"
#include "pbx/calls/call_events.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/calls/extension_ringing.h"
#include "pbx/routing/caller_identity.h"
#include "pbx/routing/extcall_dialog.h"
#include "pbx/routing/routing_hooks.h"
#include "runtime/log/log.h"
#include "runtime/log/log_masking.h"
#include "sip/message/from_to_spec.h"

namespace {

void app_log(const attendant& view, int level, const str& text)
{
    call_log(log_category::APP, level, view.domain, text);
}

str caller_global_number(const attendant& view) REQUIRES(ctrl_run_mutex)
{
    return to_global_format(view.domain, from_to_spec(call_object_at(view.call_object).from()).addr_spec().get_user());
}

// The caller has said his name: the extension rings, and whoever answers
// hears it before deciding.
void ring_with_screening(attendant& view) REQUIRES(ctrl_run_mutex)
{
    const int target = view.target;
    std::set<int> cell_rows;
    str cell_time;
    const bool cells_ring = cell_forking_applies(view.call_object, view.domain, target, cell_rows, cell_time) &&
                            !cell_rows.empty() && !cell_time.empty();
    const std::set<int> rung = account_registrations(redirect_target(target), str());
    if (rung.empty() && !cells_ring) {
        app_log(view, 5, str("Attendant: Registration lost while anonymous call intercept"));
        attendant_unavailable(view);
        return;
    }
    if (!extension_available(target, true, false)) {
        app_log(view, 5, str("Attendant: Extension has too many calls to complete anonymous intercept"));
        attendant_unavailable(view);
        return;
    }
    const int cell_delay = cell_time.trim(' ').is_number() ? cell_time.to_int() : 0;
    attendant_arm_ring_timers(view, forward_destination(view, extensions_col::cfn, extensions_col::cfn_times),
                              cells_ring && !rung.empty() ? cell_delay : 0);
    cobj_set_state(view.call_object, str("alerting"));

    const int caller = call_leg_at(view.leg).ext().to_int();
    const str shown_from = lookup_caller_name(view.domain, target, call_object_at(view.call_object).from());
    from_to_spec to(sip_uri(str("sip"), account_name(target), domain_name(view.domain), str()));
    to.set_display_name(account_display_name(target));
    const bool secure = call_leg_at(view.leg).sec();
    str melody = get_extension_value(redirect_target(target), extensions_col::melody);
    if (melody.empty()) melody = default_ring_tone(caller != 0);
    const str picture = caller != 0 ? expand_http_prefix(get_extension_value(caller, extensions_col::picture)) : str();
    call_extension(rung, view.call_object, view.leg, shown_from, to.name_addr(), target, secure, melody, picture);
    if (cells_ring && (rung.empty() || cell_delay == 0))
        for (int row : cell_rows) attendant_call_cell(view, cells.get(row, cells_col::number));
    attendant_set_state(view, attendant_state::ask3);
}

// Keys after busy, no answer or an unreachable extension. False when the
// call has been handed on and the event ends.
bool offer_key(attendant& view, const str& key) REQUIRES(ctrl_run_mutex)
{
    if (key == "1") {
        const int caller = call_leg_at(view.leg).ext().to_int();
        const int row = autocallback.add(false);
        autocallback.set(row, autocallback_col::fuser, caller != 0 ? str(caller, 1) : str(), false);
        autocallback.set(row, autocallback_col::number, caller != 0 ? account_name(caller) : caller_global_number(view), false);
        autocallback.set(row, autocallback_col::tuser, str(view.target, 1), false);
        autocallback.set(row, autocallback_col::active,
                         str(legs_select(leg_column::ext, str(view.target, 1)).empty() ? "true" : "false"), false);
        autocallback.set(row, autocallback_col::ts, call_wall_clock().get_string(), false);
        // A failure is logged and the record kept for the retry timer; the call
        // goes on.
        static_cast<void>(autocallback.write_row(row, true));
        attendant_set_state(view, attendant_state::callback_active);
    } else if (key == "2") {
        if (mailbox_enabled(view.target)) {
            attendant_to_mailbox(view, str("deflection"), 0);
            return false;
        }
    } else if (key == "3") {
        if (!include_cell_phone(view.target, caller_global_number(view))) return true;
        const std::set<int> rows = cells.select(cells_col::user, str(view.target, 1));
        if (!rows.empty()) {
            const int call_object = view.call_object;
            view.call_object = 0;
            set_call_owner(call_object, view.target, str("extcall"), 0);
            extcall_start_call(call_object, cells.get(*rows.begin(), cells_col::number));
        }
        return false;
    } else if (key == "*" && view.attendant_row != 0) {
        view.digits = str();
        attendant_set_state(view, attendant_state::ask_extension);
    }
    return true;
}

}  // namespace

void attendant_dtmf(attendant& view, const str& key)
{
    if (key.length() != 1) {
        app_log(view, 0,
                str::sprintf("Attendant: Received unknown DTMF %s",
                             str::make_arg(logged_digits(key, log_category::APP, view.domain))));
        return;
    }
    send_set_moh_file(view.callid, str(), 0, -512);
    call_object_at(view.call_object).set_loop(0, true);
    // A fax tone is no sign of a person: the idle timers keep running. A
    // key ends only digit entry and the idle waits: the extension being rung
    // keeps its no-answer treatment, a late answer, a transfer's return and
    // the call's longest duration stay armed.
    if (key != "F") {
        for (const str* name : {&attendant_timer::press, &attendant_timer::timeout, &attendant_timer::operator_call,
                                &attendant_timer::loopout})
            cobj_cancel_callback(view.call_object, *name);
        attendant_arm_hangup(view);
    }
    // PIN digits never reach the log, other keys only at the digits' own
    // level: a connected call's keys may be a PIN or an account number
    // typed for the far end.
    const str logged_key = dtmf_kept_secret(str("attendant"), view.state)
                               ? str("***")
                               : logged_digits(key, log_category::APP, view.domain);
    const str s = view.state;
    if (attendant_menu_state(s)) {
        if (!attendant_menu_key(view, key)) return;
    } else if (s == attendant_state::ask2) {
        if (key == "#") ring_with_screening(view);
        return;
    } else if (attendant_ringing_state(s)) {
        if (key == "*" && view.attendant_row != 0) {
            view.digits = str();
            attendant_reset_ringing(view);
            attendant_set_state(view, attendant_state::ask_extension);
        }
    } else if (s == attendant_state::ask_cb || s == attendant_state::ask_cb2) {
        // A key shows somebody listens: the offers start their count again.
        view.loop_count = 0;
        if (!offer_key(view, key)) return;
    } else if (s == attendant_state::connected) {
        const str door = get_extension_value(view.target, extensions_col::door_url);
        if (key == "#" && call_leg_at(view.leg).cell_leg().empty() && !door.empty())
            open_door(view.domain, door, account_name(call_leg_at(view.leg).ext().to_int()));
        // One idle wait, counted from the last key.
        cobj_cancel_callback(view.call_object, attendant_timer::dtmf_idle);
        attendant_schedule(view, 5, attendant_timer::dtmf_idle);
    }
    if (view.state == attendant_state::wait_digits ||
        (view.state == attendant_state::search_name && !view.key_buffer.empty())) {
        attendant_arm_press(view, 3, str("#"));
    } else if (view.call_object != 0) {
        attendant_arm_press(view, 0, str());
        app_log(view, 8, str::sprintf("Attendant: Ignoring the DTMF %s in the state %s", str::make_arg(logged_key),
                                      str::make_arg(view.state)));
    }
}

void attendant_dtmf(int call_object, int, const str& key)
{
    attendant view(call_object, 0);
    attendant_dtmf(view, key);
}
