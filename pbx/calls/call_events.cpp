// Hang-up, end-of-file and DTMF events, by call type.
#include "pbx/calls/call_events.h"

#include "ctrl/dialog_events.h"
#include "ctrl/media_path_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "runtime/log/log.h"
#include "runtime/log/log_masking.h"

namespace {

constexpr int dtmf_window_ms = 2000;

rtimestamp monotonic_now()
{
    return rtimestamp::now();
}

// The extension's "##" on a cell phone leg parks the other party and opens
// the call-management dialog; true when it did.
bool park_from_cell_phone(int call_object, int leg) REQUIRES(ctrl_run_mutex)
{
    const int extension = call_leg_at(leg).ext().to_int();
    if (extension <= 0 || !is_extension(extension)) return false;
    const int other = cobj_other_leg(call_object, leg);
    if (other == 0 || !call_object_hooks.park_on_orbit) return false;
    call_object_hooks.park_on_orbit(extension, call_object, other, leg, extension, true);
    if (call_object_hooks.start_call_management)
        call_object_hooks.start_call_management(cobj_domain(call_object), call_object, leg);
    return true;
}

}  // namespace

rtimestamp (*dtmf_clock)() = monotonic_now;

void on_dialog_hangup(const dialog_hangup_input* input)
{
    const int leg = find_leg_by_key(input->call_id);
    if (leg == 0) {
        call_log(log_category::SIP, 8, 0, str::sprintf("Hangup: Call %s not found", str::make_arg(input->call_id)));
        return;
    }
    const int monitored = call_leg_at(leg).listener().to_int();
    if (monitored != 0 && call_leg_at(leg).tap() == "listen" && leg_exists(monitored))
        send_set_listener(call_leg_at(monitored).id(), str(), input->call_id);
    const int call_object = call_leg_at(leg).ref();
    const int primary = cobj_primary_leg(call_object);
    for (int listener : legs_select(leg_column::listener, str(leg, 1)))
        cobj_hangup(call_leg_at(listener).ref(), 486, str("Busy Here"));
    if (call_leg_at(leg).state() != "terminated") {
        // The engine has ended this leg itself; only the others need ending.
        const ended_leg_report ended(leg);
        const call_type_duties* handlers = call_type_hooks(call_object_at(call_object).type());
        if (handlers && handlers->hangup)
            handlers->hangup(call_object, leg, primary);
        else
            cobj_hangup(call_object, 486, str("Busy Here"));
    }
    leg_remove(call_object, leg, input->reason, input->report);
}

void on_dialog_eof(const dialog_eof_input* input)
{
    const int leg = find_leg_by_key(input->call_id);
    if (leg == 0) {
        call_log(log_category::SIP, 8, 0, str::sprintf("EOF: Call %s not found", str::make_arg(input->call_id)));
        return;
    }
    const int call_object = call_leg_at(leg).ref();
    const call_type_duties* handlers = call_type_hooks(call_object_at(call_object).type());
    if (handlers == nullptr) return;
    if (leg == cobj_primary_leg(call_object)) {
        if (handlers->eof) handlers->eof(call_object);
    } else if (handlers->leg_eof) {
        handlers->leg_eof(call_object, leg, input->call_id);
    }
}

bool dtmf_window_expired(int leg, int window_ms, const rtimestamp& now)
{
    const rtimestamp stamp(call_leg_at(leg).stamp());
    return stamp.empty() || now.ms_since(stamp) >= window_ms;
}

bool dtmf_kept_secret(const str& type, const str& dialog_state)
{
    if (type == "extcall") return true;
    const str state = dialog_state.word(0, str(" "));
    // The star-code dialog's PIN entries: the caller's own, and hot desking.
    if (type == "starcode") return state == "pin" || state == "wrongpin" || state == "cfr2" || state == "cfr6";
    if (type != "attendant") return false;
    return state == "action_pin" || state == "action_wrong_pin";
}

void on_dialog_dtmf(const dialog_dtmf_input* input)
{
    const int leg = find_leg_by_key(input->call_id);
    if (leg == 0) {
        call_log(log_category::APP, 1, 0, str::sprintf("DTMF: Call %s not found", str::make_arg(input->call_id)));
        return;
    }
    const int call_object = call_leg_at(leg).ref();
    const str type = call_object_at(call_object).type();
    const int domain = cobj_domain(call_object);
    const int primary = cobj_primary_leg(call_object);
    // Digits are one "*" each unless the administrator set the digits' own
    // level; a PIN dialog's stay hidden even then.
    const bool digits_shown = log_digits_level_set(log_category::APP, domain) &&
                              !dtmf_kept_secret(type, call_object_at(call_object).dialog_state());
    const str shown = dtmf_log_text(input->dtmf, digits_shown);
    call_log(log_category::APP, 6, domain,
             str::sprintf("Received DTMF %s, call type %s", str::make_arg(shown), str::make_arg(type)));

    const rtimestamp now = dtmf_clock();
    if (dtmf_window_expired(leg, dtmf_window_ms, now)) {
        call_leg_at(leg).set_stamp(now.get_string(), false);
        call_leg_at(leg).set_last(input->dtmf, false);
    } else {
        const str collected = call_leg_at(leg).last() + input->dtmf;
        call_leg_at(leg).set_last(collected, false);
        call_leg_at(leg).set_stamp(now.get_string(), false);
        if (collected == "##" && !call_leg_at(leg).cell_leg().empty() && park_from_cell_phone(call_object, leg)) return;
        const str record_start = domains.get(domain, domains_col::record_start);
        const str record_end = domains.get(domain, domains_col::record_end);
        if (call_object_hooks.on_dialog_rec) {
            if (!record_start.empty() && collected == record_start)
                call_object_hooks.on_dialog_rec(input->call_id, str("on"));
            else if (!record_end.empty() && collected == record_end)
                call_object_hooks.on_dialog_rec(input->call_id, str("off"));
        }
    }
    const call_type_duties* handlers = call_type_hooks(type);
    if (handlers == nullptr) return;
    if (leg == primary) {
        if (handlers->dtmf) handlers->dtmf(call_object, leg, input->dtmf);
    } else if (handlers->leg_dtmf) {
        handlers->leg_dtmf(call_object, input->call_id, input->dtmf);
    }
}
