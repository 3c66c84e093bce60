// The caller's keys of a mailbox call; see mailbox_keys.h.
#include "pbx/voicemail/mailbox_keys.h"

#include "crypto/constant_time.h"
#include "ctrl/media_file_commands.h"
#include "ctrl/dialog_commands.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/attendant/attendant.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/routing/call_routing.h"
#include "pbx/routing/pin_guard.h"
#include "pbx/voicemail/mailbox.h"
#include "pbx/voicemail/mailbox_forwarding.h"
#include "pbx/voicemail/mailbox_owner_keys.h"
#include "pbx/voicemail/mailbox_queue.h"
#include "pbx/voicemail/mailbox_states.h"
#include "pbx/voicemail/message_store.h"
#include "pbx/voicemail/message_waiting.h"
#include "runtime/clock/timestamp.h"
#include "runtime/log/log.h"
#include "runtime/log/log_masking.h"
#include "sip/message/from_to_spec.h"

namespace {

bool is_digit(char key)
{
    return key >= '0' && key <= '9';
}

// Hands the call to the routing; the mailbox lets go of it.
void leave_for(mailbox& view, int caller, const str& number) REQUIRES(ctrl_run_mutex)
{
    const int call = view.cobj;
    view.cobj = 0;
    route_call(caller, account_dial_plan(view.iu), call, number);
}

str cell_code(const mailbox& view) REQUIRES(ctrl_run_mutex)
{
    const str code = mailbox_domain_value(view, domains_col::code_callcell);
    return code.empty() ? code : code + account_name(view.iu);
}

void announcement_key(mailbox& view, char key) REQUIRES(ctrl_run_mutex)
{
    if (mailbox_escape_key(view, key)) return;
    if (key == '*') {
        view.i2 = str();
        return mailbox_set_state(view, str("ask_pin"));
    }
    if (key == '#' && view.is != "anorec") {
        dialog_state_request request;
        request.prompts = str("$m/mb_beep.wav");
        request.alert = true;
        request.code = 200;
        request.reason = str("Ok");
        send_set_dialog_state(view.leg, view.leg_key, request);
        return;
    }
    if (mailbox_extension_value(view, extensions_col::mb_pin).length() <= 1) return;
    mailbox_stop_prompt(view);
    view.i2 = is_digit(key) ? str(key, 1) : str();
    mailbox_set_state(view, str("wait_pin"));
}

// Ends the call the way a hang-up does, so that the mailbox's own clean-up
// (message-waiting refresh, unsent messages, the call's phase) still runs.
void end_mailbox_call(mailbox& view, int code, const str& reason) REQUIRES(ctrl_run_mutex)
{
    const int call = view.cobj;
    mailbox_hangup(view);
    cobj_hangup(call, code, reason);
}

// PIN entry while the mailbox or the caller is locked out by wrong PINs of
// earlier calls: refused, right or wrong, so that the lock-out says nothing
// of the PIN and a guess made while locked is not counted. True when the
// call was ended.
bool pin_entry_refused(mailbox& view, const pin_guess_source& source) REQUIRES(ctrl_run_mutex)
{
    const int left = pin_lock_seconds_left(rtimestamp::now(), view.iu, source.key);
    if (left == 0) return false;
    mailbox_log(view, 4,
                str::sprintf("PIN entry for the mailbox of %s locked for %d more seconds, refusing %s",
                             str::make_arg(account_address(view.iu)), str::make_arg(left),
                             str::make_arg(source.shown)));
    end_mailbox_call(view, 403, str("Forbidden"));
    return true;
}

void pin_key(mailbox& view, char key) REQUIRES(ctrl_run_mutex)
{
    mailbox_arm_nopin(view, 10000);
    if (view.i2.empty()) mailbox_stop_prompt(view);
    if (is_digit(key)) mailbox_append_digit(view, key);
    if (key == '*') view.i2 = str();
    const str pin = mailbox_extension_value(view, extensions_col::mb_pin);
    if (key != '#' && view.i2.length() != pin.length()) return;
    const bool right = !view.i2.empty() && equal_constant_time(view.i2, pin);
    view.i2 = str();
    const pin_guess_source source = pin_source_of_leg(view.leg);
    if (pin_entry_refused(view, source)) return;
    if (right) {
        count_right_pin(view.iu);
        // The owner's menu takes over from here.
        return mailbox_set_state(view, str(new_message_count(view) > 0 ? "read_messages" : "menu"));
    }
    const pin_failure_outcome outcome = count_wrong_pin_on_call(rtimestamp::now(), view.iu, view.leg, view.domain, view.cobj, "Mailbox");
    if (outcome.account_lock_seconds > 0 || outcome.source_lock_seconds > 0) {
        mailbox_log(view, 3,
                    str::sprintf("PIN entry for the mailbox of %s from %s locked after wrong PINs",
                                 str::make_arg(account_address(view.iu)), str::make_arg(source.shown)));
        return end_mailbox_call(view, 403, str("Forbidden"));
    }
    const int forgiven = mailbox_pin_failures_forgiven(mailbox_domain_value(view, domains_col::mb_fail_count));
    const int failed = view.i6;
    view.i6 = failed + 1;
    if (failed < forgiven) return mailbox_set_state(view, str("wrong_pin"));
    view.i6 = 0;
    mailbox_log(view, 3,
                str::sprintf("User %s failed %d times trying to access the mailbox. Hangup cobj %d",
                             str::make_arg(account_address(view.iu)), str::make_arg(forgiven),
                             str::make_arg(view.cobj)));
    end_mailbox_call(view, 486, str("Busy Here"));
}

void after_recording_key(mailbox& view, char key) REQUIRES(ctrl_run_mutex)
{
    switch (key) {
    case '0': {
        const str target = mailbox_escape_target(view.domain, view.iu);
        if (target.empty()) return;
        update_mwi(view.iu);
        send_fax_detection(view.leg_key, false);
        return leave_for(view, 0, normalize_phone_number(view.domain, target));
    }
    case '1':
        delete_message(view.i4);
        return mailbox_set_state(view, str("thanks2"));
    case '2':
        delete_message(view.i4);
        return mailbox_set_state(view, str("announcement3"));
    case '3':
    case '4':
        messages.set(view.i4, messages_col::urgent, str(key == '3' ? "urgent" : "private"), true);
        view.prompts = str(key == '3' ? "$a/mb_message_urgent.wav space10" : "$a/mb_message_private.wav space10");
        mailbox_play_prompts(view);
        return;
    case '9':
        mailbox_message_complete(view, view.i4);
        return mailbox_set_state(view, str("thanks"));
    default:
        return;
    }
}

}  // namespace

int mailbox_pin_failures_forgiven(const str& fail_count)
{
    const int value = fail_count.to_int();
    return value > 0 ? value : 3;
}

bool mailbox_escape_key(mailbox& view, char key)
{
    if (key == '0') {
        const str target = mailbox_escape_target(view.domain, view.iu);
        if (target.empty()) return false;
        send_fax_detection(view.leg_key, false);
        leave_for(view, view.iu, normalize_phone_number(view.domain, target));
        return true;
    }
    if (key == '3') {
        const str caller = to_global_format(
            view.domain, from_to_spec(cobjs.get(view.cobj, cobjs_col::from)).addr_spec().get_user());
        const str code = cell_code(view);
        if (!mailbox_offers_cell(view.domain, view.iu, caller) || code.empty()) return false;
        send_fax_detection(view.leg_key, false);
        leave_for(view, view.iu, code);
        return true;
    }
    if (key == '9') {
        if (mailbox_extension_value(view, extensions_col::mailbox_escape9) != "true") return false;
        send_fax_detection(view.leg_key, false);
        const str code = cell_code(view);
        if (code.empty()) return false;
        leave_for(view, 0, code);
        return true;
    }
    return false;
}

void mailbox_dtmf(mailbox& view, const str& text)
{
    if (text.length() != 1) {
        mailbox_log(view, 0,
                    str::sprintf("Received unknown DTMF %s",
                                 str::make_arg(logged_digits(text, log_category::APP, view.domain))));
        return;
    }
    // A key shows someone is there; while a message is recorded the timer
    // armed for the whole message stays.
    if (view.is != "record") mailbox_arm_inactivity(view, 0);
    char key = text[0];
    if (key >= 'a' && key <= 'z') key = char(key - 'a' + 'A');
    if (view.is == "fax") {
        if (key != 'G') return;
        mailbox_log(view, 5, str("Received FAX T38 offer after CNG"));
        return mailbox_receive_fax(view);
    }
    if (is_announcement_state(view.is)) {
        if (key == 'F') {
            mailbox_log(view, 5, str("Received FAX CNG tone"));
            return mailbox_set_state(view, str("fax"));
        }
        if (key == 'G') {
            mailbox_log(view, 5, str("Received FAX T38 offer"));
            mailbox_set_state(view, str("fax"));
            return mailbox_receive_fax(view);
        }
    }
    const str& state = view.is;
    if (state == "announcement" || state == "anorec") return announcement_key(view, key);
    if (state == "full") {
        if (key == '*') {
            view.i2 = str();
            return mailbox_set_state(view, str("ask_pin"));
        }
        if (!is_digit(key)) return;
        mailbox_stop_prompt(view);
        view.i2 = str(key, 1);
        return mailbox_set_state(view, str("ask_pin"));
    }
    if (state == "wait_pin" || state == "ask_pin") return pin_key(view, key);
    if (state == "wrong_pin") {
        view.i2 = is_digit(key) ? str(key, 1) : str();
        return mailbox_set_state(view, str("wait_pin"));
    }
    if (state == "record") {
        if (key == '*' || key == '#') {
            mailbox_arm_inactivity(view, -270);
            return mailbox_set_state(view, str("after_recording"));
        }
        if (key == 'S') {
            const int call = view.cobj;
            mailbox_hangup(view);
            cobj_hangup(call, 486, str("Busy Here"));
        }
        return;
    }
    if (state == "after_recording") return after_recording_key(view, key);
    if (mailbox_owner_key(view, key)) return;
    mailbox_forwarding_key(view, key);
}
