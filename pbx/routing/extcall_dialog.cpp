// The external call's dialog: starts, keys, ends of prompts, the dialled
// leg's responses and hang-ups, timers, dialling and failover.
#include "pbx/routing/extcall_dialog.h"

#include <climits>

#include "ctrl/dialog_commands.h"
#include "ctrl/dialog_events.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_hooks.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/calls/call_answer.h"
#include "pbx/calls/call_hooks.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/routing/call_phases.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/dial_plan.h"
#include "pbx/routing/extcall.h"
#include "pbx/routing/pin_guard.h"
#include "pbx/routing/routing_hooks.h"
#include "pbx/routing/trunk_failover.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/log/log_masking.h"
#include "runtime/net/access_list.h"
#include "sip/message/from_to_spec.h"
#include "runtime/sync/boundary.h"

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

str caller_number(const extcall& view) REQUIRES(ctrl_run_mutex)
{
    return from_to_spec(call_object_at(view.call_object).from()).addr_spec().get_user();
}

int callingcard_row(int account) REQUIRES(ctrl_run_mutex)
{
    return users.get(account, users_col::id).to_int();
}

bool callingcard_callback(int account) REQUIRES(ctrl_run_mutex)
{
    return is_callingcard(account) && callingcards.get(callingcard_row(account), callingcards_col::callback) == "true";
}

void detach(extcall& view)
{
    view.call_object = 0;
}

// The start of a dialog state that waits for keys: answered, timers gone.
void ask(extcall& view, const char* state) REQUIRES(ctrl_run_mutex)
{
    cobj_remove_callbacks(view.call_object, false);
    cobj_set_state(view.call_object, str("connected"));
    view.digits.clear();
    extcall_set_state(view, str(state));
}

// PIN entry while the account or the caller is locked out: refused, right
// or wrong, without a look at the keys, so that the lock-out says nothing
// about the PIN. True when the call was ended.
bool pin_entry_refused(extcall& view) REQUIRES(ctrl_run_mutex)
{
    const pin_guess_source source = pin_source_of_leg(view.leg);
    const int left = pin_lock_seconds_left(rtimestamp::now(), view.pin_account, source.key);
    if (left == 0) return false;
    view.digits.clear();
    call_log(log_category::APP, 4, view.domain,
             str::sprintf("Extcall: PIN entry for account %s locked for %d more seconds, refusing call %d from %s",
                          str::make_arg(account_name(view.pin_account)), str::make_arg(left),
                          str::make_arg(view.call_object), str::make_arg(source.shown)));
    cobj_hangup(view.call_object, 403, str("Forbidden"));
    return true;
}

// Counts the wrong PIN across calls; true when it started a lock-out, which
// ends the call.
bool lock_out_after_wrong_pin(extcall& view) REQUIRES(ctrl_run_mutex)
{
    const pin_failure_outcome outcome =
        count_wrong_pin_on_call(rtimestamp::now(), view.pin_account, view.leg, view.domain, view.call_object, "Extcall");
    if (outcome.account_lock_seconds == 0 && outcome.source_lock_seconds == 0) return false;
    cobj_hangup(view.call_object, 403, str("Forbidden"));
    return true;
}

// A wrong PIN: tried again until the tries are used up, then the call ends;
// counted across calls too, where enough of them lock the PIN entry.
void wrong_pin(extcall& view, const char* again) REQUIRES(ctrl_run_mutex)
{
    if (pin_entry_refused(view)) return;
    view.digits.clear();
    view.wrong_pins++;
    if (lock_out_after_wrong_pin(view)) return;
    if (view.wrong_pins < max_pin_tries) {
        extcall_set_state(view, str(again));
        return;
    }
    call_log(log_category::APP, 4, view.domain,
             str::sprintf("Extcall: Wrong PIN %d times on call %d from %s, hanging up", str::make_arg(view.wrong_pins),
                          str::make_arg(view.call_object), str::make_arg(call_object_at(view.call_object).from())));
    cobj_hangup(view.call_object, 403, str("Forbidden"));
}

// A key in a state that waits for a PIN: false when the key is not a digit.
// The outcome: 1 matched, -1 wrong, 0 more digits wanted.
int pin_key(extcall& view, char key) REQUIRES(ctrl_run_mutex)
{
    view.digits = extcall_pin_digest_append(view.digits, key);
    int length = 0;
    if (extcall_pin_matches(view, view.digits, length)) return 1;
    if (length > 0 && extcall_pin_digest_length(view.digits) >= length) return -1;
    return 0;
}

void dial_digits(extcall& view) REQUIRES(ctrl_run_mutex)
{
    str digits = view.digits;
    if (digits.empty()) return;
    if (digits[0] == '*' && digits.length() > 5) digits = digits.midstr(1);
    view.number = digits;
    view.owner_name = account_name(view.account);
    if (digits[0] == '*') {
        const str domain_text(view.domain, 1);
        int row = adrbook.find(adrbook_col::domain, domain_text, adrbook_col::speed, digits, adrbook_col::user, str(view.account, 1));
        if (row == 0) {
            for (int candidate : adrbook.select(adrbook_col::domain, domain_text, adrbook_col::speed, digits))
                if (adrbook.get(candidate, adrbook_col::user).empty()) {
                    row = candidate;
                    break;
                }
        }
        digits = row == 0 ? str() : adrbook.get(row, adrbook_col::number);
    }
    view.digits = digits;
    if (digits.empty()) {
        extcall_set_state(view, str("error"));
        return;
    }
    extcall_dial(view, digits);
}

void call_back(extcall& view, const str& number) REQUIRES(ctrl_run_mutex)
{
    if (extcall_hooks.schedule_call)
        extcall_hooks.schedule_call(call_wall_clock().add_ms(10000), find_account(view.domain, view.owner_name),
                                    str("callback"), number, str(view.account, 1));
    else
        call_log(log_category::APP, 3, view.domain,
                 str::sprintf("Extcall: No scheduled calls to call %s back", str::make_arg(number)));
    cobj_hangup(view.call_object, 486, str("Busy Here"));
}

// The caller typed the expected code during a call or while it rang: the
// outside leg ends and the number is asked again.
void start_again(extcall& view, const char* state) REQUIRES(ctrl_run_mutex)
{
    const int primary = cobj_primary_leg(view.call_object);
    for (int other : legs_select(leg_column::ref, str(view.call_object, 1)))
        if (other != primary && other != view.leg) leg_hangup(view.call_object, other, 486, str("Busy Here"));
    cobj_remove_callbacks(view.call_object, false);
    for (cobj_column column : {cobj_column::dw, cobj_column::dr, cobj_column::dt, cobj_column::dh})
        set_cobj_text(view.call_object, column, str(), false);
    call_leg_at(view.leg).set_cc(str(), false);
    // Call rows live in memory only: the write only notifies.
    static_cast<void>(legs.write_row(view.leg, true));
    cobj_set_stage(view.call_object, str("dw"));
    view.digits.clear();
    extcall_set_state(view, str(state));
}

bool stops_prompt(const str& state)
{
    for (const char* s : {"enter_extension", "enter_pin", "wrong_pin", "ap", "wap", "ac", "wac", "numw", "num", "cb2"})
        if (state == s) return true;
    return false;
}

void key_in_pin_state(extcall& view, char key) REQUIRES(ctrl_run_mutex)
{
    if (is_digit(key)) {
        const int outcome = pin_key(view, key);
        if (outcome < 0) return wrong_pin(view, "wrong_pin");
        if (outcome == 0 || pin_entry_refused(view)) return;
        count_right_pin(view.pin_account);
        view.digits.clear();
        if (is_callingcard(view.account)) return extcall_set_state(view, str(callingcard_callback(view.account) ? "cb1" : "numw"));
        call_leg_at(view.leg).set_ext(str(view.account, 1), false);
        // Call rows live in memory only: the write only notifies.
        static_cast<void>(legs.write_row(view.leg, true));
        return extcall_set_state(view, str("numw"));
    }
    if (key == '#') return wrong_pin(view, "wrong_pin");
    view.digits.clear();
    extcall_set_state(view, str("enter_pin"));
}

void key_in_account_pin_state(extcall& view, char key) REQUIRES(ctrl_run_mutex)
{
    if (view.state == "wap") view.state = str("ap");
    if (is_digit(key)) {
        const int outcome = pin_key(view, key);
        if (outcome < 0) return wrong_pin(view, "wap");
        if (outcome > 0 && !pin_entry_refused(view)) {
            count_right_pin(view.pin_account);
            view.digits.clear();
            extcall_set_state(view, str("wait"));
        }
        return;
    }
    if (key == '#') return wrong_pin(view, "wap");
    if (key == '*') {
        view.digits.clear();
        extcall_set_state(view, str("ap"));
    }
}

void key_in_cmc_state(extcall& view, char key) REQUIRES(ctrl_run_mutex)
{
    if (view.state == "wac") view.state = str("ac");
    const str mode = domains.get(view.domain, domains_col::cmcmode);
    if (is_digit(key)) {
        view.digits += key;
        if (mode.is_number() && view.digits.length() == mode.to_int()) {
            call_object_at(view.call_object).set_cmc(view.digits, true);
            extcall_set_state(view, str("wait"));
        }
    } else if (key == '#') {
        if (cmc_is_valid(view.account, view.digits)) {
            call_object_at(view.call_object).set_cmc(view.digits, true);
            extcall_set_state(view, str("wait"));
        } else {
            view.digits.clear();
            extcall_set_state(view, str("wac"));
        }
    } else if (key == '*') {
        view.digits.clear();
        extcall_set_state(view, str("ac"));
    }
}

void key_in_number_state(extcall& view, char key) REQUIRES(ctrl_run_mutex)
{
    if (is_digit(key)) {
        view.digits += key;
        if (!is_callingcard(view.account)) return;
        const char rule = extcall_autodial_rule(
            view.digits, callingcards.get(callingcard_row(view.account), callingcards_col::autodial));
        if (rule == '#')
            key_in_number_state(view, '#');
        else if (rule == 'T')
            cobj_schedule_callback(view.call_object, 5000, str("send-input"), str("#"), false);
        return;
    }
    cobj_remove_callbacks(view.call_object, false);
    if (key == '#') return dial_digits(view);
    if (view.digits.empty()) {
        view.digits = str(key, 1);
        return;
    }
    view.digits.clear();
    extcall_set_state(view, str("num"));
}

}  // namespace

char extcall_autodial_rule(const str& digits, const str& rule)
{
    if (rule == "row") return 'T';
    if (rule != "nanpa") return ' ';
    if (digits.leftstr(3) == "011") return 'T';
    if (digits.leftstr(1) == "1")
        return digits.length() == 11 || (digits.length() == 8 && digits.leftstr(4) == "1555") ? '#' : ' ';
    if (digits.length() == 10) return '#';
    if (digits.length() == 3 && digits.midstr(1, 2) == "11" && digits[0] >= '2') return '#';
    return ' ';
}

bool cmc_is_valid(int account, const str& code)
{
    const int domain = account_domain(account);
    const str mode = domains.get(domain, domains_col::cmcmode);
    if (mode.is_number()) return code.length() == mode.to_int();
    if (mode == "#") return true;
    if (code.empty()) return false;
    return adrbook.find(adrbook_col::user, str(account, 1), adrbook_col::cmc, code) != 0 ||
           adrbook.find(adrbook_col::domain, str(domain, 1), adrbook_col::cmc, code) != 0;
}

void extcall_start(extcall& view, const str& number)
{
    cobj_set_stage(view.call_object, str());
    cobj_disconnect_others(view.call_object, view.leg, 486, str("Busy Here"));
    cobj_remove_callbacks(view.call_object, false);
    cobj_set_state(view.call_object, str("idle"));
    view.number = number;
    view.owner_name.clear();
    view.pin_account = 0;
    if (number.empty()) {
        if (!callingcard_callback(view.account)) cobj_set_state(view.call_object, str("connected"));
        if (is_extension(view.account)) {
            view.state = str("numw");
        } else {
            view.state = str("enter_extension");
            const int cell_owner =
                call_leg_at(view.leg).ext().empty() && account_hooks.find_user_by_cell
                    ? account_hooks.find_user_by_cell(view.domain, to_global_format(view.domain, caller_number(view)))
                    : 0;
            if (cell_owner != 0) {
                // A known cell phone still types its PIN: a caller number is
                // easily forged, so it names the account but never opens a
                // line out on its own.
                view.owner_name = account_name(cell_owner);
                view.digits.clear();
                view.pin_account = cell_owner;
                view.state = str("enter_pin");
            }
        }
        view.prompts = extcall_state_prompts(view);
        extcall_play_next(view);
        return;
    }
    view.owner_name = account_name(view.account);
    if (is_extension(view.account)) {
        const str cmc = dial_plan_entry_cmc(view.account, number, call_object_at(view.call_object).tp().to_int());
        if (cmc == "c" || cmc == "p") {
            view.digits.clear();
            if (cmc == "p") view.pin_account = view.account;
            extcall_set_state(view, str(cmc == "c" ? "ac" : "ap"));
            return;
        }
    }
    view.pin_account = 0;
    extcall_dial(view, number);
}

void extcall_ask_number(extcall& view)
{
    ask(view, "numw");
}

void extcall_ask_pin(extcall& view)
{
    view.pin_account = view.account;
    ask(view, "enter_pin");
}

void extcall_dial(extcall& view, const str& number)
{
    if (is_callingcard(view.account) && callingcards.get(callingcard_row(view.account), callingcards_col::intern) == "true") {
        const int dialled = find_account(view.domain, number);
        if (dialled != 0) {
            call_log(log_category::APP, 7, view.domain,
                     str::sprintf("Extcall: Dialling internal account %s", str::make_arg(number)));
            const int call_object = view.call_object;
            detach(view);
            route_call(dialled, account_dial_plan(dialled), call_object, normalize_phone_number(view.domain, number));
            return;
        }
    }
    const int plan = account_dial_plan(view.account);
    if (plan != 0) call_object_at(view.call_object).set_dialplan(plan, true);
    view.number = number;
    if (extcall_dial_out(view, number, INT_MIN, false)) return;
    if (extcall_is_answered(view))
        extcall_set_state(view, str("notallowed"));
    else
        cobj_hangup(view.call_object, 404, str("Not Found"));
}

bool extcall_dial_out(extcall& view, const str& number, int start_preference, bool cell_leg)
{
    int calling = find_account(view.domain, view.owner_name);
    if (calling == 0) calling = view.account;
    int result = 1;
    int new_leg = 0;
    if (call_object_hooks.place_call)
        result = call_object_hooks.place_call(new_leg, view.call_object, view.leg, calling, number, start_preference,
                                              cell_leg);
    else
        call_log(log_category::APP, 3, view.domain,
                 str::sprintf("Extcall: No way to place the call to %s", str::make_arg(number)));
    switch (result) {
    case 0:
        view.number = number;
        extcall_set_state(view, str("noise"));
        return true;
    case 3:
        extcall_set_state(view, str("empty"));
        return true;
    case 5:
        detach(view);
        return true;
    case 6:
        leg_hangup(view.call_object, view.leg, 403, str("Forbidden"));
        return true;
    default:
        return false;
    }
}

void extcall_dtmf(extcall& view, const str& text)
{
    if (text.length() != 1) {
        call_log(log_category::APP, 0, view.domain,
                 str::sprintf("Received unknown DTMF %s",
                              str::make_arg(logged_digits(text, log_category::APP, view.domain))));
        return;
    }
    const char key = text[0];
    const str& s = view.state;
    if (stops_prompt(s) && view.digits.empty()) extcall_stop_prompt(view);
    if (s == "notallowed") {
        if (is_digit(key)) {
            extcall_stop_prompt(view);
            view.digits = text;
            view.state = str("enter_extension");
        } else {
            extcall_set_state(view, str("notallowed"));
        }
    } else if (s == "enter_extension") {
        if (!is_digit(key)) {
            view.digits.clear();
            extcall_set_state(view, str("enter_extension"));
            return;
        }
        view.digits += key;
        const int found = find_account(view.domain, view.digits);
        if (found != 0 && is_extension(found)) {
            view.owner_name = view.digits;
            view.digits.clear();
            view.pin_account = found;
            extcall_set_state(view, str("enter_pin"));
        }
    } else if (s == "enter_pin" || s == "wrong_pin") {
        key_in_pin_state(view, key);
    } else if (s == "ap" || s == "wap") {
        key_in_account_pin_state(view, key);
    } else if (s == "ac" || s == "wac") {
        key_in_cmc_state(view, key);
    } else if (s == "numw" || s == "num") {
        key_in_number_state(view, key);
    } else if (s == "busy" || s == "error") {
        if (!call_leg_at(view.leg).trunk().empty() && !call_leg_at(view.leg).ext().empty()) {
            view.digits = text;
            extcall_set_state(view, str("num"));
        }
    } else if (s == "cb1") {
        if (key == '1') {
            call_back(view, caller_number(view));
        } else if (key == '2') {
            view.digits.clear();
            extcall_set_state(view, str("cb2"));
        }
    } else if (s == "cb2") {
        if (is_digit(key)) {
            view.digits += key;
        } else if (key == '#' && !view.digits.empty()) {
            call_back(view, view.digits);
        } else if (key == '*') {
            view.digits.clear();
            extcall_set_state(view, str("cb2"));
        }
    } else if (s == "connected" || s == "ringing1" || s == "ringing2") {
        view.digits = extcall_pin_digest_append(view.digits, key);
        int length = 0;
        if (extcall_pin_matches(view, view.digits, length)) start_again(view, s == "connected" ? "numw" : "num");
    }
}

void extcall_eof(extcall& view)
{
    if (extcall_play_next(view)) return;
    const str s = view.state;
    for (const char* repeat : {"notallowed", "enter_extension", "enter_pin", "ap", "ac", "num", "empty", "cb1"})
        if (s == repeat) return extcall_set_state(view, s);
    if (s == "numw") return extcall_set_state(view, str("num"));
    if (s == "wrong_pin") return extcall_set_state(view, str("enter_pin"));
    if (s == "wap") return extcall_set_state(view, str("ap"));
    if (s == "wac") return extcall_set_state(view, str("ac"));
    if (s == "wait") return extcall_dial(view, view.number);
    if (s == "disconnected") return cobj_hangup(view.call_object, 486, str("Busy Here"));
    if (s == "busy" || s == "error") {
        if (call_leg_at(view.leg).cell_leg() == "confirmed")
            return cobj_hangup(view.call_object, 486, str("Busy Here"));
        view.digits.clear();
        extcall_set_state(view, str("num"));
    }
}

void extcall_ringing(extcall& view, const dialog_response_input&, bool has_sdp)
{
    cobj_cancel_callback(view.call_object, str("request-timeout"));
    const str call_state = call_object_at(view.call_object).state();
    if (!is_connected_state(call_state) && call_state != "alerting") cobj_set_state(view.call_object, str("alerting"));
    const int other = cobj_other_leg(view.call_object, 0);
    const int trunk = call_leg_at(other).trunk().to_int();
    if (trunk != 0 && trunks.get(trunk, trunks_col::ignore_18x_sdp) == "true") {
        call_log(log_category::TRUNK, 6, view.domain,
                 str::sprintf("Trunk %s: Ignoring the SDP due to the trunk setting",
                              str::make_arg(trunks.get(trunk, trunks_col::name))));
        has_sdp = false;
    }
    if ((view.state == "noise" || view.state == "ringing1") && has_sdp) {
        dialog_state_request early_media;
        early_media.code = 183;
        early_media.reason = str("Session Progress");
        send_set_dialog_state(view.leg, view.callid, early_media);
        view.digits.clear();
        extcall_set_state(view, str("ringing2"));
    } else if (view.state == "noise") {
        view.digits.clear();
        extcall_set_state(view, str("ringing1"));
    }
}

void extcall_answered(extcall& view, const dialog_response_input&)
{
    cobj_cancel_callback(view.call_object, str("request-timeout"));
    cobj_set_state(view.call_object, str("connected"));
    if (view.state == "connected") return;
    view.digits.clear();
    extcall_set_state(view, str("connected"));
}

void extcall_failed(extcall& view, int code, const str& reason, const str& callid)
{
    int failed = find_leg_by_key(callid);
    if (failed == 0) return;
    int trunk = call_leg_at(failed).trunk().to_int();
    if (trunk == 0) {
        failed = cobj_other_leg(view.call_object, 0);
        trunk = call_leg_at(failed).trunk().to_int();
    }
    if (trunk != 0) {
        const int preference = call_leg_at(failed).prio();
        const str failed_number = call_leg_at(failed).number();
        const bool cell = !call_leg_at(failed).cell_leg().empty();
        if (trunk_failover(trunk, code, failed_number) &&
            extcall_dial_out(view, view.number, preference, cell))
            return;
        if (!view.further.empty()) {
            view.number = view.further.word(0, str(" "));
            view.further = view.further.words_from(1, str(" "));
            if (extcall_dial_out(view, view.number, INT_MIN, cell)) return;
        }
    }
    if (is_connected_state(call_object_at(view.call_object).state()))
        extcall_set_state(view, str(code == 486 ? "busy" : "error"));
    else
        cobj_hangup(view.call_object, code, reason);
}

void extcall_hangup(extcall& view, int leg, int primary)
{
    if (leg == primary) return cobj_hangup(view.call_object, 486, str("Busy Here"));
    if (view.state != "connected") return;
    const str trunk = call_leg_at(view.leg).trunk();
    const str ext = call_leg_at(view.leg).ext();
    if (trunk.empty() || ext.empty()) return cobj_hangup(view.call_object, 486, str("Busy Here"));
    const str code = domains.get(view.domain, domains_col::code_cm);
    if (call_leg_at(view.leg).cell_leg() == "confirmed" && !code.empty() && routing_hooks.starcode_start) {
        call_object_at(view.call_object).set_iu(ext, false);
        call_object_at(view.call_object).set_type(str("starcode"), true);
        const int call_object = view.call_object;
        detach(view);
        routing_hooks.starcode_start(call_object, code, true);
        return;
    }
    extcall_set_state(view, str("busy"));
}

void extcall_timer(extcall& view, const str& name, const str& data, int leg)
{
    if (name == "hang-up") {
        call_log(log_category::APP, 5, view.domain, str("Trunk: Disconnect timeout"));
        extcall_hangup(view, leg, cobj_primary_leg(view.call_object));
        for (int other : legs_select(leg_column::ref, str(view.call_object, 1)))
            leg_hangup(view.call_object, other, 486, str("Busy Here"));
        extcall_set_state(view, str("disconnected"));
    } else if (name == "send-input") {
        extcall_dtmf(view, data);
    } else if (name == "request-timeout") {
        extcall_failed(view, 408, str("Request Timeout"), call_leg_at(leg).id());
    } else if (name == "max_call_duration") {
        call_log(log_category::APP, 5, view.domain, str("Hangup: Due to max duration"));
        cobj_hangup(view.call_object, 486, str("Busy Here"));
    } else {
        call_log(log_category::APP, 0, view.domain, str::sprintf("Hangup reason: %s", str::make_arg(name)));
    }
}

bool extcall_hold(const extcall& view)
{
    return view.state == "connected";
}

void extcall_start_call(int call_object, const str& number)
{
    extcall view(call_object, 0);
    extcall_start(view, number);
}

void extcall_ask_pin_call(int call_object)
{
    extcall view(call_object, 0);
    extcall_ask_pin(view);
}

void register_extcall_call_type()
{
    install_view_call_type<extcall>("extcall", {
        .timeout = [](extcall& view, int argument, const str& event, const str& data) REQUIRES(ctrl_run_mutex) {
            extcall_timer(view, event, data, argument);
        },
        .hangup = [](extcall& view, int leg, int primary) REQUIRES(ctrl_run_mutex) {
            extcall_hangup(view, leg, primary);
        },
        .eof = [](extcall& view) REQUIRES(ctrl_run_mutex) { extcall_eof(view); },
        .dtmf = [](extcall& view, int, const str& digits) REQUIRES(ctrl_run_mutex) { extcall_dtmf(view, digits); },
        .hold = [](extcall& view, bool) REQUIRES(ctrl_run_mutex) { return extcall_hold(view); },
        .ringing = [](extcall& view, const dialog_response_input& response) REQUIRES(ctrl_run_mutex) {
            extcall_ringing(view, response, response.has_sdp);
        },
        .answered = [](extcall& view, const dialog_response_input& response) REQUIRES(ctrl_run_mutex) {
            extcall_answered(view, response);
            return true;
        },
        .failed = [](extcall& view, int code, const dialog_response_input& response) REQUIRES(ctrl_run_mutex) {
            extcall_failed(view, code, response.explanation, response.call_id);
        },
    }, {
        .moh_source = [](int, int holding_leg, int domain) REQUIRES(ctrl_run_mutex) {
            return extcall_moh_source(holding_leg, domain);
        },
    }, {"The external call hears nothing from legs other than its own.", {"leg_dtmf", "leg_eof"}});
}
