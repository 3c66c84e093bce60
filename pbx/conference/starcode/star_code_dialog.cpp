// The star-code call's states, prompts and keys, with the barge, teach
// and listen codes.
#include "pbx/conference/starcode/star_code_dialog.h"

#include "ctrl/dialog_commands.h"
#include "db/call_leg_row.h"
#include "db/call_object_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/acd/acd_call.h"
#include "pbx/acd/outbound_list.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/conference/account_lists.h"
#include "pbx/conference/starcode/call_management_dialog.h"
#include "pbx/conference/starcode/recording_review.h"
#include "pbx/conference/starcode/star_code_actions.h"
#include "pbx/conference/starcode/star_code_call.h"
#include "pbx/conference/starcode/star_code_keypad.h"
#include "pbx/attendant/spoken_numbers.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/routing/call_phases.h"
#include "pbx/routing/pin_guard.h"
#include "pbx/routing/routing_hooks.h"
#include "pbx/voicemail/call_pickup.h"
#include "pbx/voicemail/mailbox.h"
#include "pbx/voicemail/mailbox_start.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "pbx/calls/call_hooks.h"
#include "runtime/sync/boundary.h"

namespace {

// Key 1 of the outbound list question: the caller works through the
// queue's list as its agent.
void start_outbound_list(int call_object) REQUIRES(ctrl_run_mutex)
{
    const int queue = call_object_at(call_object).i1().to_int();
    if (!is_acd(queue)) return;
    const int agent = call_object_at(call_object).iu().to_int();
    acd view(call_object, 0);
    acd_outbound_call(view, queue, agent, true);
}

// The codes that join the caller to another extension's connected call,
// each with the extension column that says whom the caller may join and
// what is logged when the join cannot be made.
struct intercept_code {
    domains_col code;
    extensions_col permission;
    const char* mode;
    const char* no_account;
    const char* not_permitted;
    const char* no_call;
};

const intercept_code intercept_codes[] = {
    {domains_col::code_barge, extensions_col::barge, "barge", "Call barge in to %s failed, user not found",
     "Call barge in to %s failed, permission denied", "Call barge in: No call found"},
    {domains_col::code_teach, extensions_col::teach, "teach", "Teach to %s failed, user not found", "Teach to %s failed, permission denied",
     "Teach: No call found"},
    {domains_col::code_listen, extensions_col::listen, "listen", "Listen to %s failed, user not found",
     "Listen to %s failed, permission denied", "Listen: No call found"},
};

}  // namespace

bool starcode_intercept(int call_object, const str& dialled)
{
    const int domain = cobj_domain(call_object);
    const int caller = call_object_at(call_object).iu().to_int();
    const int own_leg = cobj_primary_leg(call_object);
    for (const intercept_code& each : intercept_codes) {
        const str code = domains.get(domain, each.code);
        if (code.empty() || dialled.leftstr(code.length()) != code) continue;
        const str name = dialled.midstr(code.length());
        const auto log = [&](const char* text) REQUIRES(ctrl_run_mutex) {
            call_log(log_category::APP, 5, domain, str::sprintf(text, str::make_arg(name)));
        };
        const int target = find_account(domain, name);
        if (target == 0) {
            log(each.no_account);
            continue;
        }
        if (!extension_list_contains(caller, target, each.permission, false)) {
            log(each.not_permitted);
            continue;
        }
        int connected = 0;
        for (int leg : legs_select(leg_column::ext, str(target, 1)))
            if (leg != own_leg && call_leg_at(leg).state() == "connected") {
                connected = leg;
                break;
            }
        if (connected == 0) {
            log(each.no_call);
            continue;
        }
        if (!intercept_call(connected, own_leg, str(each.mode))) continue;
        cobj_remove_callbacks(call_object, false);
        cobj_set_state(call_object, str("connected"));
        call_object_at(call_object).set_dialog_state(str("tap"), true);
        return true;
    }
    return false;
}

namespace {

// Entered by the limit timers below; the data names nothing.
const char* const entry_limit_timer = "entry-limit";
const char* const record_limit_timer = "record-limit";

int longest_prompt_seconds(const starcode& view) REQUIRES(ctrl_run_mutex)
{
    const int longest = domains.get(view.domain, domains_col::max_mb_duration).to_int();
    if (longest < 1) return starcode_default_prompt_seconds;
    // The timer counts milliseconds in an int.
    return longest > starcode_longest_prompt_seconds ? starcode_longest_prompt_seconds : longest;
}

// States that replay their prompt while they are young enough.
const char* const waiting_states[] = {"cfr1", "cfr2", "wkw",  "pin", "ie", "cm",   "pe",
                                      "cleanup", "cmd", "cmt", "cblist", "cmbc", "re", "ob"};

struct chained_state {
    const char* word;
    const char* next;
};

// States that move on by themselves once their prompt has been heard.
const chained_state chained_states[] = {
    {"cfr6", "cfr2"},       {"cfae", "cfae1"}, {"cfbe", "cfbe1"}, {"cfne", "cfne1"}, {"cfaa", "cfaa1"},
    {"prerec", "record"},   {"wrongpin", "pin"}, {"cmbs", "cmbc"}, {"cmbf", "cmd"},   {"rb", "cm"},
};

// The states where a forward or redirection target is typed over a looped
// noise file, which reports no end: only a timer can end them.
bool is_target_entry(const str& word)
{
    return word == "cfae1" || word == "cfbe1" || word == "cfne1" || word == "cfaa1";
}

bool is_waiting(const str& word)
{
    for (const char* each : waiting_states)
        if (word == each) return true;
    return false;
}

const char* follow_up(const str& word)
{
    for (const chained_state& each : chained_states)
        if (word == each.word) return each.next;
    return nullptr;
}

bool is_player_state(const str& word)
{
    return word == "rec_play1" || word == "rec_play2" || word == "rec_play3";
}

// The call-management menu and the recording player read their own keys and
// name the state to enter next, or nothing when the state stays.
using own_keys = str (*)(starcode&, const str&);

own_keys key_reader(const str& word)
{
    if (word == "cm" || word == "cmd" || word == "cmt" || word == "cblist") return call_management_key;
    if (is_player_state(word)) return recording_playback_key;
    return nullptr;
}

void arm_entry_limit(const starcode& view) REQUIRES(ctrl_run_mutex)
{
    cobj_cancel_callback(view.call_object, str(entry_limit_timer));
    cobj_schedule_callback(view.call_object, starcode_entry_seconds * 1000, str(entry_limit_timer), str(), false);
}

// The code's own mailbox takes the call.
void hand_to_mailbox(starcode& view) REQUIRES(ctrl_run_mutex)
{
    const int call_object = view.call_object;
    view.call_object = 0;
    set_call_owner(call_object, view.account, str("mailbox"), 0);
    if (routing_hooks.cobj_set_diversion)
        routing_hooks.cobj_set_diversion(call_object, view.account, str("unconditional"));
    if (!routing_hooks.mailbox_start) {
        call_log(log_category::APP, 3, view.domain,
                 str::sprintf("Call %d: No mailbox service to take the call", str::make_arg(call_object)));
        cobj_hangup(call_object, 480, str("Temporarily Unavailable"));
        return;
    }
    routing_hooks.mailbox_start(call_object, false, 0);
}

// The greeting recording or the reading of one message of the caller's
// mailbox takes the call.
void hand_to_mailbox_owner(starcode& view, bool greeting) REQUIRES(ctrl_run_mutex)
{
    const int call_object = view.call_object;
    const str message = view.i1;
    view.call_object = 0;
    set_call_owner(call_object, view.account, str("mailbox"), 0);
    mailbox owner(call_object, 0);
    if (greeting)
        mailbox_start_greeting(owner);
    else
        mailbox_start_read(owner, message);
}

}  // namespace

void starcode_start(int call_object, const str& code, bool trusted)
{
    // The scratch columns are cleared on the row itself, before the view
    // loads them, so that an action writing the row directly is not undone.
    const call_object_at row(call_object);
    row.set_i1(str());
    row.set_i2(str());
    row.set_i3(str());
    starcode view(call_object);
    view.i4 = call_wall_clock().get_string();
    view.i5 = str();
    cobj_set_stage(call_object, str());
    if (view.leg != 0) cobj_disconnect_others(call_object, view.leg, 486, str("Busy Here"));
    const str word = starcode_execute(view, code, trusted);
    if (word == "unavail")
        call_log(log_category::APP, 6, view.domain,
                 str::sprintf("Call %d: Star code %s is not available", str::make_arg(call_object), str::make_arg(code)));
    starcode_enter_result(view, word);
}

void starcode_enter_result(starcode& view, const str& word)
{
    if (view.call_object == 0) return;
    if (word == "tap") {
        view.word = word;
        return;
    }
    const int call_object = view.call_object;
    cobj_remove_callbacks(call_object, false);
    const str first = word.word(0, str(" "));
    if (first == "mailbox") return hand_to_mailbox(view);
    if (first == "mailbox_rec" || first == "readvm") return hand_to_mailbox_owner(view, first == "mailbox_rec");
    cobj_set_state(call_object, str("connected"));
    view.word = word;
    view.prompts = starcode_prompts(view);
    starcode_play_prompt(view);
}

void starcode_set_state(starcode& view, const str& word)
{
    const int call_object = view.call_object;
    cobj_set_stage(call_object, str(word == "prerec" || word == "deleted" ? "dw" : "dt"));
    if (word != view.word) view.i4 = call_wall_clock().get_string();
    const str old = view.word;
    view.word = word;
    if (!is_target_entry(word)) cobj_cancel_callback(call_object, str(entry_limit_timer));
    if (word == "record") {
        starcode_start_prompt_recording(view);
        return;
    }
    if (word == "cmbc") {
        // The call-management code runs again on the same call, as if
        // dialled: its own view writes its result first.
        starcode_start(call_object, domains.get(view.domain, domains_col::code_cm), true);
        return;
    }
    if (old == "record") {
        cobj_cancel_callback(call_object, str(record_limit_timer));
        starcode_stop_prompt_recording(view);
    }
    if (is_target_entry(word) && !is_target_entry(old)) arm_entry_limit(view);
    view.prompts = starcode_prompts(view);
    if (!view.prompts.empty()) starcode_play_prompt(view);
}

bool starcode_play_prompt(starcode& view)
{
    if (view.prompts.empty()) return false;
    const str blanks(" \t\r\n");
    const str file = view.prompts.word(0, str(" "));
    view.prompts = view.prompts.words_from(1, str(" ")).trim(blanks);
    // The noise file repeats without an end report while the caller types;
    // every other file plays once and its end comes back as starcode_eof.
    const bool silent = file == "$m/noise.wav";
    dialog_state_request request;
    request.prompts = file;
    request.loop = silent;
    request.alert = !silent;
    request.code = 200;
    request.reason = str("Ok");
    send_set_dialog_state(view.leg, call_leg_at(view.leg).id(), request);
    return true;
}

void starcode_stop_prompt(const starcode& view)
{
    if (view.leg == 0) return;
    dialog_state_request request;
    request.code = 200;
    request.reason = str("Ok");
    send_set_dialog_state(view.leg, call_leg_at(view.leg).id(), request);
}

void starcode_end(starcode& view)
{
    cobj_hangup(view.call_object, 486, str("Busy Here"));
}

bool starcode_within_entry_time(const starcode& view)
{
    const atimestamp entered(view.i4);
    return call_wall_clock().ms_since(entered) / 1000 <= starcode_entry_seconds;
}

void starcode_extlog(const starcode& view, int account, const str& text)
{
    account_requester requester;
    if (view.leg != 0) requester.variables[str("ipadr")] = call_leg_at(view.leg).source();
    add_extlog(account, requester, text);
}

bool starcode_pin_locked(starcode& view, int account)
{
    const pin_guess_source source = pin_source_of_leg(view.leg);
    const int left = pin_lock_seconds_left(rtimestamp::now(), account, source.key);
    if (left == 0) return false;
    call_log(log_category::APP, 4, view.domain,
             str::sprintf("Star code call %d: PIN entry for %s locked for %d more seconds, refusing %s",
                          str::make_arg(view.call_object), str::make_arg(account_name(account)), str::make_arg(left),
                          str::make_arg(source.shown)));
    view.i1 = str();
    starcode_end(view);
    return true;
}

bool starcode_wrong_pin(starcode& view, int account)
{
    view.i1 = str();
    const int wrong = view.i5.to_int() + 1;
    view.i5 = str(wrong, 1);
    const pin_guess_source source = pin_source_of_leg(view.leg);
    const pin_failure_outcome outcome = count_wrong_pin_on_call(rtimestamp::now(), account, view.leg, view.domain, view.call_object, "Star code");
    if (outcome.account_lock_seconds > 0 || outcome.source_lock_seconds > 0 || wrong >= starcode_pin_tries) {
        call_log(log_category::APP, 4, view.domain,
                 str::sprintf("Star code call %d: %d wrong PINs for %s from %s, hanging up",
                              str::make_arg(view.call_object), str::make_arg(wrong),
                              str::make_arg(account_name(account)), str::make_arg(source.shown)));
        starcode_end(view);
        return false;
    }
    return true;
}

void starcode_dtmf(int call_object, int, const str& digits)
{
    if (digits.empty()) return;
    const str state = call_object_at(call_object).dialog_state();
    if (state == "ob") {
        // Only the first key counts; any other is ignored.
        if (digits[0] == '1') start_outbound_list(call_object);
        return;
    }
    starcode view(call_object);
    if (const own_keys reader = key_reader(view.word)) {
        const str next = reader(view, digits);
        // A key that handed the call to another feature has let go of the
        // view: the state it names is no longer this call's.
        if (!next.empty() && view.call_object != 0) starcode_set_state(view, next);
        return;
    }
    starcode_key(view, digits);
}

void starcode_eof(int call_object)
{
    starcode view(call_object);
    if (starcode_play_prompt(view)) return;
    // States without prompts wait for keys or the hang-up; a stray end of a
    // stopped file does not end them.
    if (view.word == "record" || view.word == "tap") return;
    if (is_waiting(view.word)) {
        if (starcode_within_entry_time(view))
            starcode_set_state(view, view.word);
        else
            starcode_end(view);
        return;
    }
    if (const char* next = follow_up(view.word)) {
        starcode_set_state(view, str(next));
        return;
    }
    if (is_player_state(view.word)) {
        // A recording heard to its end counts as heard; the player then
        // goes on to the next older one not heard.
        if (view.word == "rec_play2") mark_recording(view, true);
        starcode_set_state(view, step_recording(view, -1));
        return;
    }
    starcode_end(view);
}

void starcode_hangup(int call_object, int leg, int primary)
{
    starcode view(call_object);
    if (leg != primary && view.word != "connected") return;
    starcode_keep_prompt_recording(view);
    // A user who leaves a call from the cell phone over a trunk leaves the
    // calls held for them too: nobody else could take them back.
    const str ext = call_leg_at(primary).ext();
    if (!ext.empty() && !call_leg_at(primary).trunk().empty()) {
        for (int held : cobjs_select(cobj_column::ia, ext, cobj_column::type, str("orbit"))) {
            if (held == call_object) continue;
            call_log(log_category::APP, 5, view.domain,
                     str::sprintf("starcode cobj %d: hangup cobj %d too", str::make_arg(call_object),
                                  str::make_arg(held)));
            cobj_hangup(held, 486, str("Busy Here"));
        }
    }
    starcode_end(view);
}

bool starcode_hold(int, bool)
{
    return true;
}

void starcode_timeout(int call_object, int, const str& event, const str&)
{
    starcode view(call_object);
    if (event == entry_limit_timer && is_target_entry(view.word)) {
        call_log(log_category::APP, 6, view.domain,
                 str::sprintf("Star code call %d: no target entered in %d seconds", str::make_arg(call_object),
                              str::make_arg(starcode_entry_seconds)));
        starcode_end(view);
    } else if (event == record_limit_timer && view.word == "record") {
        // As a message does, the recording stops at the domain's longest
        // duration; what was recorded stays.
        call_log(log_category::APP, 5, view.domain,
                 str::sprintf("Star code call %d: prompt recording stopped at its longest, %d seconds",
                              str::make_arg(call_object), str::make_arg(longest_prompt_seconds(view))));
        starcode_stop_prompt_recording(view);
        starcode_keep_prompt_recording(view);
        starcode_end(view);
    }
}

void starcode_arm_record_limit(const starcode& view)
{
    cobj_cancel_callback(view.call_object, str(record_limit_timer));
    cobj_schedule_callback(view.call_object, longest_prompt_seconds(view) * 1000, str(record_limit_timer), str(),
                           false);
}

void starcode_arm_entry_limit(const starcode& view)
{
    arm_entry_limit(view);
}

void register_starcode_call_type()
{
    install_boundary(*call_type_hooks(str("starcode")), {
        .timeout = starcode_timeout,
        .hangup = starcode_hangup,
        .eof = starcode_eof,
        .dtmf = starcode_dtmf,
        .hold = starcode_hold,
    }, {"The star-code dialog rings no legs and plays no hold music of its own.",
        {"answered", "failed", "leg_dtmf", "leg_eof", "moh_source", "ringing"}});
}
