// The attendant's states and prompts: what each state plays, entering a
// state, and the end of the caller's prompt list.
#include "pbx/attendant/attendant_prompts.h"

#include <functional>
#include <initializer_list>

#include "ctrl/dialog_commands.h"
#include "ctrl/media_file_commands.h"
#include "ctrl/media_path_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/caller_numbers.h"
#include "pbx/attendant/attendant.h"
#include "pbx/attendant/attendant_vocabulary.h"
#include "pbx/attendant/cell_phones.h"
#include "pbx/attendant/spoken_numbers.h"
#include "pbx/calls/call_answer.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/calls/prompt_index.h"
#include "pbx/routing/call_phases.h"
#include "pbx/routing/call_routing.h"
#include "runtime/log/log.h"
#include "runtime/net/local_interfaces.h"
#include "server/command_line.h"
#include "sip/message/from_to_spec.h"

namespace {

// Plays of the callback and mailbox offers without a key before the call
// ends.
constexpr int unanswered_offer_plays = 3;

// Numbers the process has given to anonymous callers' name recordings; the
// first caller after a start is number 1.
int name_recordings = 0;

void app_log(const attendant& view, int level, const str& text)
{
    call_log(log_category::APP, level, view.domain, text);
}

void add(str& list, const str& item)
{
    if (item.empty()) return;
    if (!list.empty()) list += " ";
    list += item;
}

str joined(std::initializer_list<str> items)
{
    str list;
    for (const str& item : items) add(list, item);
    return list;
}

bool one_of(const str& state, std::initializer_list<std::reference_wrapper<const str>> names)
{
    for (const str& name : names)
        if (state == name) return true;
    return false;
}

bool looped_state(const str& state)
{
    return state == attendant_state::ringing || state == attendant_state::noise || state == attendant_state::busy ||
           state == attendant_state::wait;
}

bool is_word_true(const str& text)
{
    return text.equals_nocase("true");
}

// The spoken name of an account: its name recording when the extension
// wants it used, else its name character by character.
str spoken_account(int account, const str& fallback) REQUIRES(ctrl_run_mutex)
{
    if (is_extension(account) && is_word_true(get_extension_value(account, extensions_col::name_use)))
        return name_recording_file(account);
    return say_digits(fallback);
}

str welcome_list(const attendant& view) REQUIRES(ctrl_run_mutex)
{
    for (int pair = 1; pair <= 5; pair++) {
        const str file = attendant_setting(view, attendants.column_after(attendants_col::wf1, pair - 1).value());
        const str condition = attendant_setting(view, attendants.column_after(attendants_col::wc1, pair - 1).value());
        if (file.empty() || condition.empty()) continue;
        const int flag = find_account(view.domain, condition);
        if (flag != 0 && attendant_hooks.srvflag_state && attendant_hooks.srvflag_state(flag) == "true") return file;
    }
    str list = attendant_setting(view, attendants_col::wavfile);
    if (list.empty() && attendant_setting(view, attendants_col::play_def) != "false") {
        const str own = attendant_setting(view, attendants_col::def_file);
        list = own.empty() ? attendant_prompt::welcome_auto : attendant_prompt::language_folder + own;
    }
    if (list.empty()) return attendant_prompt::space5;
    add(list, gap_silence(attendant_setting(view, attendants_col::def_gap)));
    return list;
}

bool operator_configured(const attendant& view) REQUIRES(ctrl_run_mutex)
{
    return attendant_setting(view, attendants_col::timeout).is_number() &&
           !attendant_setting(view, attendants_col::operator_).word(0, str(" ")).empty();
}

str menu_list(const attendant& view) REQUIRES(ctrl_run_mutex)
{
    str list;
    if (attendant_setting(view, attendants_col::se) != "false")
        add(list, attendant_setting(view, attendants_col::completion) == attendant_keyword::pound
                      ? attendant_prompt::enter_extension_pound
                      : attendant_prompt::enter_extension);
    for (int key = 0; key <= 9; key++) add(list, attendant_option_prompt(view, key));
    const str trigger = attendant_setting(view, attendants_col::name_trigger);
    if (attendant_setting(view, attendants_col::sd) != "false" && !trigger.empty()) {
        add(list, attendant_prompt::space10);
        add(list, attendant_prompt::dial_name_hint);
        add(list, say_digits(trigger));
    }
    if (attendant_setting(view, attendants_col::sl) != "false" && operator_configured(view)) {
        add(list, attendant_prompt::space10);
        add(list, attendant_prompt::general_assistance);
    }
    add(list, attendant_prompt::space20);
    return list;
}

str matches_list(const attendant& view) REQUIRES(ctrl_run_mutex)
{
    str list;
    for (int k = 0;; k++) {
        const int account = view.match_list.word(k, str(" ")).to_int();
        if (account == 0) break;
        if (k > 0) add(list, attendant_prompt::space10);
        add(list, attendant_prompt::for_match);
        add(list, spoken_account(account, account_name(account)));
        add(list, press_key_prompt(k + 1));
    }
    add(list, attendant_prompt::space50);
    return list;
}

str caller_number(const attendant& view) REQUIRES(ctrl_run_mutex)
{
    return from_to_spec(call_object_at(view.call_object).from()).addr_spec().get_user();
}

str offers_list(const attendant& view) REQUIRES(ctrl_run_mutex)
{
    const bool no_answer = view.state == attendant_state::ask_cb2;
    str list(no_answer ? attendant_prompt::no_answer : attendant_prompt::busy_callback);
    add(list, attendant_prompt::space10);
    add(list, attendant_prompt::receive_callback);
    if (mailbox_enabled(view.target)) add(list, attendant_prompt::leave_message);
    if (no_answer && is_extension(view.target) &&
        include_cell_phone(view.target, to_global_format(view.domain, caller_number(view))) &&
        !cells.select(cells_col::user, str(view.target, 1)).empty())
        add(list, attendant_prompt::offer_cellphone);
    add(list, attendant_prompt::space50);
    return list;
}

str say_ip_list() REQUIRES(ctrl_run_mutex)
{
    // Any public address picks the interface towards the outside; nothing
    // is sent to it.
    const str address = get_ip_adr(str(static_cast<unsigned char>(192), 0, 2, 1));
    str list(attendant_prompt::your_ip_is);
    for (int i = 0; i < address.length() && i < 4; i++) {
        if (i > 0) add(list, say_digits(str(".")));
        add(list, say_number(static_cast<unsigned char>(address[i])));
    }
    add(list, attendant_prompt::space50);
    return list;
}

void play_once(const str& call_id, int leg, const str& prompts, bool alert) REQUIRES(ctrl_run_mutex)
{
    dialog_state_request request;
    request.prompts = prompts;
    request.alert = alert;
    request.code = 200;
    request.reason = str("Ok");
    send_set_dialog_state(leg, call_id, request);
}

void stop_recording_name(const attendant& view) REQUIRES(ctrl_run_mutex)
{
    send_set_recording(view.callid, str("recname"), str(), false, false, str());
}

// After "say_name": the account the typed digits name, its mailbox by the
// mailbox prefix, or "not_existing".
void connect_digits(attendant& view) REQUIRES(ctrl_run_mutex)
{
    view.target = find_account(view.domain, view.digits);
    send_set_moh_file(view.callid, str(), 0, -512);
    int greeting = 0;
    if (view.target == 0) {
        const int mailbox = match_mailbox_prefix(view.domain, view.digits, greeting);
        if (mailbox != 0) {
            view.target = mailbox;
            attendant_to_mailbox(view, str("unconditional"), greeting);
            return;
        }
    }
    attendant_redirect(view);
}

void loop_done(const attendant& view) REQUIRES(ctrl_run_mutex)
{
    if (attendant_setting(view, attendants_col::operator_).word(0, str(" ")).empty())
        cobj_schedule_callback(view.call_object, 1000, attendant_timer::loopout, str(), false);
    else
        attendant_schedule(view, 1, attendant_timer::operator_call);
}

}  // namespace

str attendant_setting(const attendant& view, attendants_col column)
{
    if (view.attendant_row == 0) return str();
    return attendants.get(view.attendant_row, column);
}

str gap_silence(const str& gap)
{
    using namespace attendant_prompt;
    switch (gap.empty() ? -1 : gap.to_int()) {
    case 0: return space5;
    case 1: return space10;
    case 3: return space20 + " " + space10;
    case 4: return space20 + " " + space20;
    case 5: return space20 + " " + space20 + " " + space10;
    default: return space20;
    }
}

str attendant_option_prompt(const attendant& view, int key)
{
    str typed = attendant_setting(view, attendants.column_after(attendants_col::input_0, key).value());
    if (!typed.empty() && typed[typed.length() - 1] == '#') typed = typed.leftstr(typed.length() - 1);
    if (typed.empty()) return str();
    const str prompt = attendant_setting(view, attendants.column_after(attendants_col::prompt_0, key).value());
    if (prompt == attendant_keyword::lang) {
        const str second = attendant_setting(view, attendants_col::second_lang);
        if (typed.length() != 1 || typed[0] < '0' || typed[0] > '9' || second.empty()) return str();
        const str first = attendant_setting(view, attendants_col::first_lang);
        const str offered =
            call_object_at(view.call_object).lang() == second ? (first.empty() ? second : first) : second;
        return attendant_keyword::audio_prefix + offered + "/" + attendant_prompt::for_language + " " +
               press_key_prompt(offered, typed);
    }
    if (prompt.empty()) return str();
    str list = gap_silence(attendant_setting(view, attendants.column_after(attendants_col::gap_0, key).value()));
    add(list, attendant_prompt::language_folder + prompt + ".wav");
    add(list, say_digits(typed));
    return list;
}

str attendant_prompt_list(const attendant& view)
{
    using namespace attendant_prompt;
    namespace state = attendant_state;
    const str& s = view.state;
    if (s == state::wait) {
        const int wait = attendant_setting(view, attendants_col::answer_wait).to_int();
        attendant_schedule(view, wait < 1 ? 1 : wait, attendant_timer::wait);
        return wait < 1 ? noise : ringback_file(view.target);
    }
    if (s == state::welcome) return welcome_list(view);
    if (s == state::ask_extension) return menu_list(view);
    if (s == state::wait_digits || s == state::ask2 || s == state::connected || s == state::special ||
        s == state::action_failed)
        return str();
    if (s == state::action_pin) return joined({enter_access_code, space20});
    if (s == state::action_wrong_pin) return joined({wrong_pin_try_again, space20});
    if (s == state::action_thanks) return thanks;
    if (s == state::pdenied) return code_unavailable;
    if (s == state::say_name) {
        str list(say_extension);
        if (view.target != 0) add(list, spoken_account(view.target, view.digits));
        return list;
    }
    if (s == state::ringing) return ringback_file(view.target);
    if (s == state::redirecting) return hold_redirect;
    if (s == state::noise) return noise;
    if (s == state::busy) return joined({busy_callback, space50});
    if (s == state::blocked) return joined({no_anonymous, try_valid, space50});
    if (s == state::no_answer) return joined({attendant_prompt::no_answer, space50});
    if (s == state::ask_cb || s == state::ask_cb2) return offers_list(view);
    if (s == state::callback_active) return attendant_prompt::callback_active;
    if (s == state::not_existing || s == state::name_not_existing)
        return joined({attendant_prompt::not_existing, space20});
    if (s == state::search_name) return joined({enter_first_name, space50});
    if (s == state::select_name) return matches_list(view);
    if (s == state::ask1) return joined({attendant_prompt::say_name, beep});
    if (s == state::ask3 || s == state::ask4) return joined({hold, space50});
    if (s == state::say_ip) return say_ip_list();
    if (s == state::say_ver) return say_digits(str(vantrel_version));
    if (s == state::callback_added) return attendant_prompt::callback_added;
    app_log(view, 0, str::sprintf("Attendant: Illegal state %s", str::make_arg(s)));
    return str();
}

void attendant_play(const attendant& view, const str& prompts)
{
    const str& s = view.state;
    dialog_state_request request;
    request.prompts = prompts;
    request.loop = looped_state(s);
    request.alert = !request.loop;
    request.cache = s == attendant_state::noise || s == attendant_state::ringing || s == attendant_state::wait;
    if (s == attendant_state::noise)
        request.code = 100;
    else if (s == attendant_state::ringing || s == attendant_state::busy || s == attendant_state::wait)
        request.code = ringback_code(view.leg);
    else
        request.code = 200;
    request.reason = str(request.code == 180 ? "Ringing" : request.code >= 200 ? "Ok" : "Session Progress");
    request.picture = call_leg_at(view.leg).pic();
    send_set_dialog_state(view.leg, view.callid, request);
}

void attendant_play_leg(const attendant&, int leg, const str& prompts)
{
    play_once(call_leg_at(leg).id(), leg, prompts, true);
}

void attendant_stop_prompt(const attendant& view)
{
    play_once(view.callid, view.leg, str(), false);
}

void attendant_stop_leg_prompt(const attendant&, int leg)
{
    play_once(call_leg_at(leg).id(), leg, str(), false);
}

str attendant_screening_prompt(const attendant& view)
{
    using namespace attendant_prompt;
    const str& s = view.state;
    if (s == attendant_state::ring_regirect) return redirect_destination;
    if (s == attendant_state::callback_added) return callback_added;
    str list;
    if (s == attendant_state::ask3 || s == attendant_state::ask4) {
        add(list, incoming_anonymous);
        add(list, view.name_file);
        add(list, trying_to_reach);
    } else if (s == attendant_state::ringing) {
        add(list, say_phone_number(caller_number(view)));
        add(list, trying_to_reach);
    }
    add(list, connect_call);
    add(list, reject_call);
    if (mailbox_enabled(view.target)) add(list, voicemail_call);
    add(list, redirect_call);
    add(list, park_call);
    if (!is_anonymous_caller(from_to_spec(call_object_at(view.call_object).from()))) add(list, add_callback);
    if (!mailbox_escape_target(view.domain, view.target).empty()) add(list, send_operator);
    add(list, space50);
    return list;
}

namespace {

// The source of a "mohs" row that the domain may use; empty otherwise.
str moh_row_source(const str& row_text, int domain) REQUIRES(ctrl_run_mutex)
{
    if (!row_text.trim(' ').is_number()) return str();
    const int row = row_text.to_int();
    if (row <= 0 || !mohs.exists(row)) return str();
    const str owner = mohs.get(row, mohs_col::domain);
    if (!owner.empty() && owner.to_int() != domain) return str();
    return format_moh_source(mohs.get(row, mohs_col::type), mohs.get(row, mohs_col::file));
}

}  // namespace

str attendant_moh_source(const attendant& view)
{
    return moh_row_source(attendant_setting(view, attendants_col::moh), view.domain);
}

str extension_moh_source(int leg, int domain)
{
    const int extension = call_leg_at(leg).ext().to_int();
    const str own = is_extension(extension) ? moh_row_source(get_extension_value(extension, extensions_col::moh), domain) : str();
    return own.empty() ? get_domain_moh(domain) : own;
}

void attendant_fax_setup(const attendant& view)
{
    if (view.attendant_row == 0) return;
    for (int key = 0; key <= 9; key++)
        if (attendant_setting(view, attendants.column_after(attendants_col::input_0, key).value()).to_lower().contains('f')) {
            send_fax_detection(view.callid, true);
            return;
        }
}

void attendant_fax_off(const attendant& view)
{
    if (view.attendant_row != 0) send_fax_detection(view.callid, false);
}

void attendant_schedule(const attendant& view, int seconds, const str& name)
{
    cobj_schedule_callback(view.call_object, seconds * 1000, name, str(), false);
}

void attendant_arm_press(const attendant& view, int seconds, const str& key)
{
    if (view.call_object == 0) return;
    // One press timer at a time: a fax tone arms it without the key
    // handler removing the one before.
    cobj_cancel_callback(view.call_object, attendant_timer::press);
    if (seconds > 0) cobj_schedule_callback(view.call_object, seconds * 1000, attendant_timer::press, key, false);
}

void attendant_arm_hangup(const attendant& view)
{
    const int seconds = attendant_setting(view, attendants_col::hangup).to_int();
    if (seconds != 0) attendant_schedule(view, seconds, attendant_timer::timeout);
}

void attendant_reset_ringing(const attendant& view)
{
    cobj_remove_callbacks(view.call_object, false);
    cobj_disconnect_others(view.call_object, view.leg, 486, str("Busy Here"));
}

void attendant_hangup_busy(const attendant& view)
{
    cobj_hangup(view.call_object, 486, str("Busy Here"));
}

void attendant_ask_name(attendant& view)
{
    attendant_set_state(view, attendant_state::ask1);
}

bool attendant_ringing_state(const str& state)
{
    return one_of(state, {attendant_state::noise, attendant_state::ringing, attendant_state::redirecting});
}

str next_name_file()
{
    return str::sprintf("recordings/anonymous%d.wav", str::make_arg(++name_recordings));
}

void attendant_set_state(attendant& view, const str& new_state)
{
    str phase("dw");
    if (new_state == attendant_state::connected) {
        cobj_set_state(view.call_object, str("connected"));
        phase = str("dt");
    } else if (attendant_ringing_state(new_state) || new_state == attendant_state::ring_regirect) {
        phase = str("dr");
    }
    cobj_set_stage(view.call_object, phase);
    const bool changed = new_state != view.state;
    if (changed && view.state == attendant_state::ask2) {
        stop_recording_name(view);
        cobj_cancel_callback(view.call_object, attendant_timer::name_limit);
    }
    // The offers count their own plays.
    if (changed && (new_state == attendant_state::ask_cb || new_state == attendant_state::ask_cb2))
        view.loop_count = 0;
    view.state = new_state;
    if (changed) {
        cobj_cancel_callback(view.call_object, attendant_timer::press);
        const str source = attendant_moh_source(view);
        if (!source.empty()) {
            if (new_state == attendant_state::welcome || new_state == attendant_state::ask_extension)
                send_set_moh_file(view.callid, source, 65536, 4);
            else
                send_set_moh_file(view.callid, str(), 0, -512);
        }
    }
    if (new_state == attendant_state::ask2) {
        if (!changed) return;
        if (view.name_file.empty()) view.name_file = next_name_file();
        attendant_stop_prompt(view);
        send_set_recording(view.callid, str("recname"), view.name_file, false, false, str());
        attendant_schedule(view, attendant_name_seconds, attendant_timer::name_limit);
        return;
    }
    if (new_state == attendant_state::ring_regirect) {
        const int other = cobj_other_leg(view.call_object, view.leg);
        if (other != 0) attendant_play_leg(view, other, attendant_screening_prompt(view));
        return;
    }
    if (new_state == attendant_state::connected) return;
    attendant_play(view, attendant_prompt_list(view));
}

void attendant_eof(attendant& view)
{
    const str state = view.state;
    const bool auto_attendant = view.attendant_row != 0;
    if (state == attendant_state::welcome) {
        if (operator_configured(view))
            attendant_schedule(view, attendant_setting(view, attendants_col::timeout).to_int(), attendant_timer::operator_call);
        view.digits = str();
        attendant_set_state(view, attendant_state::ask_extension);
    } else if (state == attendant_state::ask_extension) {
        const str loops = attendant_setting(view, attendants_col::welcome_loop);
        if (loops.empty()) {
            attendant_set_state(view, attendant_state::ask_extension);
            return;
        }
        view.loop_count++;
        if (view.loop_count == loops.to_int())
            loop_done(view);
        else
            attendant_set_state(view, attendant_state::welcome);
    } else if (state == attendant_state::ask_cb || state == attendant_state::ask_cb2) {
        // A caller who keys nothing hears the offers a few times and is then
        // ended, as an idle caller of the attendant is.
        if (++view.loop_count >= unanswered_offer_plays) {
            app_log(view, 7, str::sprintf("Attendant: No key after the offers in state %s, hanging up",
                                          str::make_arg(state)));
            attendant_hangup_busy(view);
            return;
        }
        attendant_set_state(view, state);
    } else if (one_of(state, {attendant_state::ringing, attendant_state::noise, attendant_state::search_name,
                              attendant_state::select_name, attendant_state::ask3, attendant_state::ask4,
                              attendant_state::action_pin, attendant_state::wait})) {
        attendant_set_state(view, state);
    } else if (one_of(state, {attendant_state::callback_active, attendant_state::action_thanks,
                              attendant_state::pdenied, attendant_state::callback_added})) {
        attendant_hangup_busy(view);
    } else if (state == attendant_state::redirecting) {
        app_log(view, 5, str::sprintf("Attendant: Redirecting to %s", str::make_arg(view.redirect_number)));
        const str number = normalize_phone_number(view.domain, view.redirect_number);
        attendant_fax_off(view);
        send_set_moh_file(view.callid, str(), 0, -512);
        const int call_object = view.call_object;
        view.call_object = 0;
        route_call(view.target, account_dial_plan(view.target), call_object, number);
    } else if (one_of(state, {attendant_state::busy, attendant_state::no_answer, attendant_state::not_existing,
                              attendant_state::blocked})) {
        view.digits = str();
        if (auto_attendant) {
            attendant_set_state(view, attendant_state::ask_extension);
            return;
        }
        app_log(view, 7, str::sprintf("Attendant: Hang up because of end of audio in state %s", str::make_arg(state)));
        attendant_hangup_busy(view);
    } else if (state == attendant_state::name_not_existing) {
        attendant_set_state(view, attendant_state::search_name);
    } else if (state == attendant_state::say_name) {
        connect_digits(view);
    } else if (state == attendant_state::action_wrong_pin) {
        attendant_set_state(view, attendant_state::action_pin);
    } else if (state == attendant_state::ask1) {
        attendant_set_state(view, attendant_state::ask2);
    } else if (state == attendant_state::say_ip || state == attendant_state::say_ver) {
        view.digits = str();
        attendant_set_state(view, attendant_state::ask_extension);
    } else {
        app_log(view, 0, str::sprintf("Attendant: Illegal state %s", str::make_arg(state)));
    }
}
