// The menu, digit entry, service code, name directory and PIN keys of an
// auto attendant call.
#include "pbx/attendant/attendant_dtmf.h"

#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/attendant/attendant.h"
#include "pbx/attendant/attendant_actions.h"
#include "pbx/attendant/attendant_prompts.h"
#include "pbx/attendant/attendant_vocabulary.h"
#include "pbx/attendant/digit_matching.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/routing/pin_guard.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/settings/settings.h"

namespace {

namespace state = attendant_state;

void app_log(const attendant& view, int level, const str& text)
{
    call_log(log_category::APP, level, view.domain, text);
}

bool is_digit(const str& key)
{
    return key.length() == 1 && key[0] >= '0' && key[0] <= '9';
}

bool auto_attendant(const attendant& view)
{
    return view.attendant_row != 0;
}

bool name_directory_first(const attendant& view) REQUIRES(ctrl_run_mutex)
{
    return attendant_setting(view, attendants_col::name_trigger).to_lower() == attendant_keyword::start;
}

// Compares the typed PIN with the account's without an early exit, so the
// time taken tells nothing of how many leading digits were right.
bool same_pin(const str& typed, const str& pin)
{
    if (typed.length() != pin.length()) return false;
    unsigned char difference = 0;
    for (int i = 0; i < typed.length(); i++) difference |= static_cast<unsigned char>(typed[i] ^ pin[i]);
    return difference == 0;
}

// What the outcome of the digit evaluation asks for; false when the call
// left the attendant.
bool act_on_digits(attendant& view, const str& outcome) REQUIRES(ctrl_run_mutex)
{
    if (outcome == attendant_result::name_search) {
        view.key_buffer = str();
        attendant_set_state(view, state::search_name);
    } else if (outcome == attendant_result::connect) {
        attendant_target_selected(view);
    } else if (outcome == attendant_result::several_names) {
        attendant_set_state(view, state::select_name);
    } else if (outcome == attendant_result::mailbox) {
        attendant_to_mailbox(view, str("unconditional"), 0);
    } else if (outcome == attendant_result::route) {
        attendant_dial_number(view);
    } else if (outcome == attendant_result::language) {
        attendant_set_state(view, state::ask_extension);
    }
    return view.call_object != 0;
}

// A key that is no digit, kept for the service code: "*" then "#" opens it,
// anything else starts the menu again. Two keys that are not "*#" can never
// become it, so the buffer stops there instead of growing with every key.
void key_buffer_rule(attendant& view, const str& key) REQUIRES(ctrl_run_mutex)
{
    if (view.key_buffer.length() < attendant_keyword::service_keys.length()) view.key_buffer += key;
    if (view.key_buffer == attendant_keyword::service_keys) {
        attendant_set_state(view, state::special);
        return;
    }
    view.digits = str();
    attendant_set_state(view, state::ask_extension);
}

bool menu_key(attendant& view, const str& key) REQUIRES(ctrl_run_mutex)
{
    const bool star_is_digit = auto_attendant(view) && attendant_setting(view, attendants_col::special_key) == "false";
    const bool digit_like = is_digit(key) || key == "F" || key == "f" || (star_is_digit && key == "*");
    if (!digit_like) {
        if (auto_attendant(view)) key_buffer_rule(view, key);
        return true;
    }
    attendant_stop_prompt(view);
    view.digits = key;
    const str outcome = attendant_match_digits(view, key);
    if (!outcome.empty()) return act_on_digits(view, outcome);
    if (key == "*" && auto_attendant(view))
        key_buffer_rule(view, key);
    else
        attendant_set_state(view, state::wait_digits);
    return true;
}

bool wait_digits_key(attendant& view, const str& key) REQUIRES(ctrl_run_mutex)
{
    if (is_digit(key)) {
        view.digits += key;
        const str outcome = attendant_match_digits(view, key);
        if (!outcome.empty()) return act_on_digits(view, outcome);
        // A number as long as any may be is complete, as after "#": a
        // caller who types on (a "#" completion, or past the digit count)
        // does not grow it without end.
        if (view.digits.length() >= attendant_longest_number) return wait_digits_key(view, str("#"));
        attendant_set_state(view, state::wait_digits);
    } else if (key == "#") {
        const str outcome = attendant_match_digits(view, key);
        if (outcome.empty() || outcome == attendant_result::connect) {
            attendant_target_selected(view);
            return view.call_object != 0;
        }
        return act_on_digits(view, outcome);
    } else if (key == "*") {
        view.digits = str();
        attendant_set_state(view, state::ask_extension);
    }
    return true;
}

// The longest service code: a buffer past it can match none of them.
int longest_service_code()
{
    const int ip = ctrl_read_registry(setting::code_ipadr).length();
    const int version = ctrl_read_registry(setting::code_version).length();
    return ip > version ? ip : version;
}

// The codes tell the system's address and version, so only a caller on an
// extension of the system hears them.
bool caller_is_local_extension(const attendant& view) REQUIRES(ctrl_run_mutex)
{
    const call_leg_at leg(view.leg);
    return is_extension(leg.ext().to_int()) && leg.trunk().empty();
}

void special_key(attendant& view, const str& key) REQUIRES(ctrl_run_mutex)
{
    view.key_buffer += key;
    if (key != "#") {
        if (view.key_buffer.length() > longest_service_code()) view.key_buffer = attendant_keyword::service_keys;
        return;
    }
    const str ip_code = ctrl_read_registry(setting::code_ipadr);
    const str version_code = ctrl_read_registry(setting::code_version);
    const bool ip = !ip_code.empty() && view.key_buffer == ip_code;
    const bool version = !ip && !version_code.empty() && view.key_buffer == version_code;
    if ((ip || version) && caller_is_local_extension(view)) {
        attendant_set_state(view, ip ? state::say_ip : state::say_ver);
        return;
    }
    if (ip || version) app_log(view, 5, str("Attendant: Service code refused to a caller on no local extension"));
    view.key_buffer = attendant_keyword::service_keys;
}

// The name directory found the account: the connection or the action.
bool name_chosen(attendant& view) REQUIRES(ctrl_run_mutex)
{
    view.digits = account_name(view.target);
    attendant_target_selected(view);
    return view.call_object != 0;
}

bool search_name_key(attendant& view, const str& key) REQUIRES(ctrl_run_mutex)
{
    if (is_digit(key)) {
        if (view.state == state::name_not_existing) view.key_buffer = str();
        if (view.key_buffer.empty()) attendant_stop_prompt(view);
        view.key_buffer += key;
        const str outcome = attendant_match_name(view, key);
        if (outcome == attendant_result::connect) {
            if (view.target != 0) return name_chosen(view);
            view.key_buffer = str();
            attendant_set_state(view, state::name_not_existing);
        } else if (outcome == attendant_result::several_names) {
            attendant_set_state(view, state::select_name);
        } else if (outcome == attendant_result::route) {
            attendant_dial_number(view);
            return view.call_object != 0;
        } else if (outcome == attendant_result::language) {
            view.key_buffer = str();
            attendant_set_state(view, state::search_name);
        } else if (outcome.empty()) {
            // A search has begun again (its prompt was stopped above): the
            // next keys add to it instead of each starting it once more, and
            // a pause completes it.
            view.state = state::search_name;
        }
    } else if (key == "*") {
        if (view.key_buffer.empty() && !name_directory_first(view)) {
            view.digits = str();
            attendant_set_state(view, state::ask_extension);
        } else {
            view.key_buffer = str();
            attendant_set_state(view, state::search_name);
        }
    } else if (key == "#" && !view.key_buffer.empty()) {
        // Every current match, without the minimum or the confirmation.
        name_match_map matches;
        find_name_matches(view.attendant_row, view.domain, view.key_buffer, matches);
        view.match_list = format_match_list(matches);
        attendant_set_state(view, state::select_name);
    }
    return true;
}

bool select_name_key(attendant& view, const str& key) REQUIRES(ctrl_run_mutex)
{
    if (is_digit(key) && key != "0") {
        const int chosen = view.match_list.word(key[0] - '1', str(" ")).to_int();
        if (chosen == 0) return true;
        view.target = chosen;
        return name_chosen(view);
    }
    if (key == "0" || name_directory_first(view)) {
        view.match_list = str();
        view.key_buffer = str();
        attendant_set_state(view, state::search_name);
    } else {
        attendant_set_state(view, state::ask_extension);
    }
    return true;
}

// PIN entry while the account or the caller is locked out by wrong PINs of
// earlier calls: refused, right or wrong, so the lock-out says nothing of
// the PIN. True when the call was ended.
bool pin_entry_locked(attendant& view) REQUIRES(ctrl_run_mutex)
{
    const pin_guess_source source = pin_source_of_leg(view.leg);
    const int left = pin_lock_seconds_left(rtimestamp::now(), view.target, source.key);
    if (left == 0) return false;
    app_log(view, 4, str::sprintf("Attendant: PIN entry for %s locked for %d more seconds, refusing %s",
                                  str::make_arg(account_name(view.target)), str::make_arg(left),
                                  str::make_arg(source.shown)));
    cobj_hangup(view.call_object, 403, str("Forbidden"));
    return true;
}

// The PIN entry of the call: the wrong PINs so far and the digits typed.
// It lives in a working column the call status page does not show, so a
// PIN being typed never appears there.
struct pin_entry {
    int wrong = 0;
    str typed;
};

pin_entry read_pin_entry(const attendant& view) REQUIRES(ctrl_run_mutex)
{
    const str text = call_object_at(view.call_object).i8();
    return pin_entry{text.word(0, str(" ")).to_int(), text.word(1, str(" "))};
}

void store_pin_entry(const attendant& view, const pin_entry& entry) REQUIRES(ctrl_run_mutex)
{
    call_object_at(view.call_object).set_i8(str(entry.wrong, 1) + " " + entry.typed, false);
}

// A wrong PIN, counted in the call and across calls; false when the call
// ended: the last try of the call, or a lock-out it started.
bool wrong_pin(attendant& view, pin_entry entry) REQUIRES(ctrl_run_mutex)
{
    entry.typed = str();
    entry.wrong++;
    store_pin_entry(view, entry);
    const pin_guess_source source = pin_source_of_leg(view.leg);
    const pin_failure_outcome outcome = count_wrong_pin_on_call(rtimestamp::now(), view.target, view.leg, view.domain, view.call_object, "Attendant");
    if (outcome.account_lock_seconds > 0 || outcome.source_lock_seconds > 0) {
        app_log(view, 3, str::sprintf("Attendant: PIN entry for %s from %s locked after wrong PINs",
                                      str::make_arg(account_name(view.target)), str::make_arg(source.shown)));
        cobj_hangup(view.call_object, 403, str("Forbidden"));
        return false;
    }
    if (entry.wrong >= attendant_pin_tries) {
        app_log(view, 4, str::sprintf("Attendant: %d wrong PINs for %s, hanging up", str::make_arg(entry.wrong),
                                      str::make_arg(account_name(view.target))));
        attendant_hangup_busy(view);
        return false;
    }
    attendant_set_state(view, state::action_wrong_pin);
    return true;
}

bool action_pin_key(attendant& view, const str& key) REQUIRES(ctrl_run_mutex)
{
    pin_entry entry = read_pin_entry(view);
    if (key == "*") {
        entry.typed = str();
        store_pin_entry(view, entry);
        attendant_set_state(view, state::action_pin);
    } else if (key == "#") {
        return wrong_pin(view, entry);
    } else if (is_digit(key)) {
        attendant_stop_prompt(view);
        entry.typed += key;
        const str pin = get_extension_value(view.target, extensions_col::mb_pin);
        if (!pin.empty() && same_pin(entry.typed, pin)) {
            entry.typed = str();
            store_pin_entry(view, entry);
            if (pin_entry_locked(view)) return false;
            count_right_pin(view.target);
            attendant_run_action(view);
            return view.call_object != 0;
        }
        if (entry.typed.length() >= 4 && entry.typed.length() > pin.length()) return wrong_pin(view, entry);
        store_pin_entry(view, entry);
    }
    return true;
}

}  // namespace

bool attendant_menu_state(const str& s)
{
    return s == state::ask_extension || s == state::welcome || s == state::blocked || s == state::busy ||
           s == state::no_answer || s == state::not_existing || s == state::wait_digits || s == state::special ||
           s == state::search_name || s == state::name_not_existing || s == state::select_name ||
           s == state::action_pin;
}

bool attendant_menu_key(attendant& view, const str& key)
{
    const str& s = view.state;
    if (s == state::wait_digits) return wait_digits_key(view, key);
    if (s == state::special) {
        special_key(view, key);
        return true;
    }
    if (s == state::search_name || s == state::name_not_existing) return search_name_key(view, key);
    if (s == state::select_name) return select_name_key(view, key);
    if (s == state::action_pin) return action_pin_key(view, key);
    return menu_key(view, key);
}
