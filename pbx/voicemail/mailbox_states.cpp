// The mailbox's states, recording, timers and hang-up; see mailbox_states.h.
#include "pbx/voicemail/mailbox_states.h"

#include "core/text/string_list.h"
#include "ctrl/dialog_commands.h"
#include "ctrl/media_file_commands.h"
#include "db/row_files.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/accounts/registration_duties.h"
#include "pbx/attendant/attendant.h"
#include "pbx/calls/call_life_cycle.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/cobj_timers.h"
#include "pbx/calls/prompt_index.h"
#include "pbx/routing/call_phases.h"
#include "pbx/voicemail/mailbox.h"
#include "pbx/voicemail/mailbox_prompts.h"
#include "pbx/voicemail/message_store.h"
#include "pbx/voicemail/message_waiting.h"
#include "pbx/voicemail/written_files.h"

namespace {

const char* const inactive_timer = "inactive";
const char* const stop_timer = "stop";
const char* const comment_timer = "comment";
const char* const nopin_timer = "nopin";

bool is_reading(const str& state)
{
    return state == "read_short" || state == "read_env";
}

bool is_recording(const str& state)
{
    return state == "record" || state == "name_rec" || state == "greet_rec" || state == "rec2" ||
           state == "move_rec2";
}

// The phase a state counts in: waiting for the callee's side ("dw") while
// the caller only hears announcements, talking ("dt") otherwise.
bool waiting_stage(const str& state)
{
    return is_announcement_state(state) || state == "thanks" || state == "thanks2" || state == "after_recording";
}

bool is_number(const str& text)
{
    if (text.empty()) return false;
    for (int i = 0; i < text.length(); i++)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

void stop_recording(const mailbox& view) REQUIRES(ctrl_run_mutex)
{
    send_set_recording(view.leg_key, str(mailbox_recording_id), str(), false, false, str());
}

// Stops any prompt and asks for no end-of-prompt report.
void silence(const mailbox& view) REQUIRES(ctrl_run_mutex)
{
    dialog_state_request request;
    request.code = 200;
    request.reason = str("Ok");
    send_set_dialog_state(view.leg, view.leg_key, request);
}

void record_into(const mailbox& view, const str& file, bool compress) REQUIRES(ctrl_run_mutex)
{
    send_set_recording(view.leg_key, str(mailbox_recording_id), file, compress, false, str());
}

str blank_set_add(const str& text, const str& item)
{
    str result;
    bool present = false;
    int at = 0;
    while (at < text.length()) {
        while (at < text.length() && text[at] == ' ') at++;
        const int start = at;
        while (at < text.length() && text[at] != ' ') at++;
        if (at == start) continue;
        const str word = text.midstr(start, at - start);
        if (word == item) present = true;
        if (!result.empty()) result += " ";
        result += word;
    }
    if (!present) {
        if (!result.empty()) result += " ";
        result += item;
    }
    return result;
}

void start_recording_state(mailbox& view) REQUIRES(ctrl_run_mutex)
{
    const int longest = mailbox_max_duration(view);
    if (view.is == "record") {
        view.i4 = add_message(view.cobj, view.iu, str("com"), str("wav"));
        const str file = row_file(messages, view.i4, messages_col::filename);
        silence(view);
        record_into(view, file, true);
        if (longest >= 1) cobj_schedule_callback(view.cobj, longest * 1000, str(stop_timer), str(), false);
    } else if (view.is == "rec2") {
        silence(view);
        view.i4 = add_message(view.cobj, view.iu, str("msg"), str("wav"));
        record_into(view, row_file(messages, view.i4, messages_col::filename), false);
    } else if (view.is == "name_rec") {
        silence(view);
        record_into(view, name_recording_file(view.iu), false);
    } else if (view.is == "greet_rec") {
        silence(view);
        set_extension_value(view.iu, extensions_col::personal_greetings,
                            blank_set_add(mailbox_extension_value(view, extensions_col::personal_greetings), str("1")));
        record_into(view, personal_greeting_file(view.iu, str("1")), false);
    } else if (view.is == "move_rec2") {
        const int message = mailbox_queue_head(view);
        if (message == 0) return;
        messages.set(message, messages_col::comment, comment_recording_file(message), true);
        silence(view);
        send_set_recording(view.leg_key, str(mailbox_recording_id), comment_recording_file(message), true, false,
                           str());
        if (longest >= 1) cobj_schedule_callback(view.cobj, longest * 1000, str(comment_timer), str(), false);
    }
}

// "move_mb2" when this language has the forwarding menu's prompt.
str after_comment_state(const mailbox& view) REQUIRES(ctrl_run_mutex)
{
    return is_audio_file_installed(str("$a/mb_to_move2.wav"), cobj_language(view.cobj)) ? str("move_mb2")
                                                                                         : str("move_confirm");
}

void copy_to_accounts(mailbox& view, extensions_col column, bool keep_call_id, bool owner_has_email)
    REQUIRES(ctrl_run_mutex)
{
    for (const str& name : split_blanks(mailbox_extension_value(view, column))) {
        const int account = find_account(view.domain, name);
        if (account == 0 || !is_extension(account)) continue;
        const int copy = copy_message(account, view.i4, keep_call_id);
        if (!owner_has_email && message_delivery_hooks.send_voicemail_to_text)
            message_delivery_hooks.send_voicemail_to_text(copy);
        update_mwi(account);
    }
}

}  // namespace

int mailbox_max_duration(const mailbox& view)
{
    const int longest = mailbox_domain_value(view, domains_col::max_mb_duration).to_int();
    return longest > mailbox_longest_message_seconds ? mailbox_longest_message_seconds : longest;
}

str comment_recording_file(int message)
{
    return str::sprintf("%s/comment%d.wav", str::make_arg(str("recordings")), str::make_arg(message));
}

void mailbox_arm_inactivity(mailbox& view, int extra_seconds)
{
    // One timer at a time: each arming (a key, a recording that starts or
    // stops) replaces the one before. An earlier, shorter one left pending
    // would end a caller who is recorded or an owner who keys in his menus.
    cobj_cancel_callback(view.cobj, str(inactive_timer));
    cobj_schedule_callback(view.cobj, (extra_seconds + 300) * 1000, str(inactive_timer), str(), false);
}

void mailbox_arm_nopin(mailbox& view, int delay_ms)
{
    cobj_cancel_callback(view.cobj, str(nopin_timer));
    cobj_schedule_callback(view.cobj, delay_ms, str(nopin_timer), str(), false);
}

void mailbox_end_call(mailbox& view)
{
    cobj_set_stage(view.cobj, str());
    dialog_state_request request;
    request.code = 487;
    request.reason = str("Temporarily Unavailable");
    send_set_dialog_state(view.leg, view.leg_key, request);
}

void mailbox_set_state(mailbox& view, const str& state)
{
    // The recording runs for as long as the domain lets a message last (the
    // stop timer ends it there); the inactivity timer waits beyond that.
    if (state == "record") {
        const int longest = mailbox_max_duration(view);
        mailbox_arm_inactivity(view, longest >= 1 ? longest : 3300);
    }
    if (state == "menu") delete_unsent_messages(view.iu);
    cobj_set_stage(view.cobj, str(waiting_stage(state) ? "dw" : "dt"));
    if (state != view.is && view.is == "record") mailbox_finish_message(view, 0);
    const str old = view.is;
    view.is = state;
    if (is_reading(state)) view.i5 = str("1");
    if (state == "wait_pin") mailbox_arm_nopin(view, 5000);
    if (is_reading(old)) send_set_playback_speed(view.leg_key, 1);
    view.prompts = mailbox_prompts(view, 0);
    if (!view.prompts.empty()) {
        if (is_recording(old)) stop_recording(view);
        mailbox_play_prompts(view);
        return;
    }
    start_recording_state(view);
}

bool mailbox_play_prompts(mailbox& view)
{
    if (view.prompts.empty()) return false;
    if (!is_reading(view.is) || view.i5.empty()) {
        dialog_state_request request;
        request.prompts = view.prompts;
        request.alert = true;
        request.code = 200;
        request.reason = str("Ok");
        send_set_dialog_state(view.leg, view.leg_key, request);
        view.prompts = str();
        return true;
    }
    const int blank = view.prompts.find(" ");
    const str file = blank < 0 ? view.prompts : view.prompts.leftstr(blank);
    str rest = blank < 0 ? str() : view.prompts.midstr(blank + 1);
    view.prompts = rest.trim(str(" \t\r\n"));
    send_set_playfile(view.leg_key, file, false, false, view.i5);
    return true;
}

void mailbox_eof(mailbox& view)
{
    if (mailbox_play_prompts(view)) return;
    const str state = view.is;
    if (state == "menu" || state == "name_greet" || state == "name_postrec" || state == "greet_postrec" ||
        state == "after_recording" || state == "move_mb2") {
        mailbox_set_state(view, state);
    } else if (state == "full" || state == "thanks" || state == "thanks2" || state == "anorec" || state == "annfax") {
        mailbox_end_call(view);
    } else if (state == "announcement" || state == "announcement2" || state == "announcement3") {
        if (mailbox_extension_value(view, extensions_col::mb_enable) == "fax")
            mailbox_end_call(view);
        else
            mailbox_set_state(view, str("record"));
    } else if (state == "record") {
        mailbox_set_state(view, str("thanks"));
    } else if (state == "read_messages" || state == "message_deleted" || state == "move_confirm") {
        mailbox_next_message(view, false);
    } else if (is_reading(state)) {
        mailbox_set_state(view, str("next_message"));
    } else if (state == "next_message") {
        const int heard = mailbox_queue_head(view);
        mailbox_next_message(view, true);
        if (heard != 0 && messages.exists(heard) && messages.get(heard, messages_col::new_) != "false") {
            messages.set(heard, messages_col::new_, str("false"), true);
            // The owner's phones still count it as new until told.
            update_mwi(view.iu);
        }
    } else if (state == "rec1") {
        mailbox_set_state(view, str("rec2"));
    } else if (state == "name_prerec") {
        mailbox_set_state(view, str("name_rec"));
    } else if (state == "greet_prerec") {
        mailbox_set_state(view, str("greet_rec"));
    } else if (state == "name_rec" || state == "name_play") {
        mailbox_set_state(view, str("name_postrec"));
    } else if (state == "greet_rec" || state == "greet_play") {
        mailbox_set_state(view, str("greet_postrec"));
    } else if (state == "wrong_pin") {
        mailbox_set_state(view, str("ask_pin"));
    } else if (state == "move_rec1") {
        mailbox_set_state(view, str("move_rec2"));
    } else if (state == "move_rec2") {
        mailbox_set_state(view, after_comment_state(view));
    } else if (state == "mm1") {
        mailbox_set_state(view, str("mm3"));
    } else if (state == "mm2" || state == "cc2") {
        mailbox_set_state(view, str(view.i1.empty() ? "menu" : "move_mb2"));
    } else if (state == "mm3") {
        if (messages.exists(view.i4) && messages.get(view.i4, messages_col::type) == "msg")
            mailbox_set_state(view, str("menu"));
        else
            mailbox_next_message(view, false);
    } else if (state == "fax") {
        mailbox_receive_fax(view);
    }
}

void mailbox_receive_fax(mailbox& view)
{
    cobj_remove_callbacks(view.cobj, false);
    // The engine takes one document per call: a second start (the end of
    // the fax tone after an offer, or an offer after the tone) names the
    // same message's file again instead of a new row whose file would never
    // be written.
    // The fax is written where its row names, so only a row whose file lies
    // in the recordings folder is written to again.
    if (!(view.i4 != 0 && messages.exists(view.i4) && messages.get(view.i4, messages_col::type) == "fax" &&
          messages.get(view.i4, messages_col::user) == str(view.iu, 1) &&
          !row_file(messages, view.i4, messages_col::filename).empty()))
        view.i4 = add_message(view.cobj, view.iu, str("fax"), str("pdf"));
    send_start_t38(view.leg_key, row_file(messages, view.i4, messages_col::filename));
}

void mailbox_timeout(mailbox& view, const str& name, const str& data)
{
    (void)data;
    const str state = view.is;
    if (name == stop_timer) {
        if (state != "record") return;
        mailbox_arm_inactivity(view, -270);
        mailbox_set_state(view, str("after_recording"));
    } else if (name == comment_timer) {
        if (state == "move_rec2") mailbox_set_state(view, after_comment_state(view));
    } else if (name == nopin_timer) {
        if (state == "wait_pin" || state == "ask_pin") mailbox_set_state(view, str("wrong_pin"));
    } else if (name == inactive_timer) {
        if (is_reading(state) || state == "next_message") {
            mailbox_arm_inactivity(view, 0);
            return;
        }
        const int call = view.cobj;
        mailbox_hangup(view);
        cobj_hangup(call, 486, str("Busy Here"));
    }
}

void mailbox_hangup(mailbox& view)
{
    const str state = view.is;
    if (state == "record") {
        const str minimum = mailbox_domain_value(view, domains_col::mb_min_dur);
        mailbox_finish_message(view, is_number(minimum) ? minimum.to_int() : 1);
        mailbox_message_complete(view, view.i4);
    } else if (state == "announcement" || state == "announcement2" || state == "announcement3" ||
               state == "anorec" || state == "full") {
        if (attendant_hooks.send_missed_call_email) attendant_hooks.send_missed_call_email(view.iu, view.cobj);
    } else if (state == "after_recording") {
        mailbox_message_complete(view, view.i4);
    }
    delete_unsent_messages(view.iu);
    // A recount: the phones hear of the counts only when they changed, and
    // each step above that changed them has told them already.
    update_mwi(view.iu);
    cobj_set_stage(view.cobj, str());
}

void mailbox_finish_message(mailbox& view, int minimum_seconds)
{
    stop_recording(view);
    if (!messages.exists(view.i4)) return;
    const atimestamp start(messages.get(view.i4, messages_col::start));
    const int elapsed = call_wall_clock().ms_since(start);
    if (minimum_seconds > 0 && elapsed < minimum_seconds * 1000) {
        const int owner = messages.get(view.i4, messages_col::user).to_int();
        mailbox_log(view, 5,
                    str::sprintf("Voicemail from %s to %s too short, discarding it",
                                 str::make_arg(messages.get(view.i4, messages_col::from)),
                                 str::make_arg(account_name(owner))));
        delete_message(view.i4);
        return;
    }
    messages.set(view.i4, messages_col::type, str("vmail"), false);
    messages.set(view.i4, messages_col::callid, legs.get(view.leg, legs_col::cid), false);
    messages.set(view.i4, messages_col::duration, str(elapsed < 0 ? 0 : elapsed / 1000, 1), false);
    // A failure is logged and the record kept for the retry timer; the call
    // goes on.
    static_cast<void>(messages.write_row(view.i4, true));
    const bool owner_has_email = !mailbox_extension_value(view, extensions_col::email_address).empty();
    copy_to_accounts(view, extensions_col::mailbox_access, true, owner_has_email);
    copy_to_accounts(view, extensions_col::mailbox_group, false, owner_has_email);
}

void mailbox_message_complete(mailbox& view, int message)
{
    if (!messages.exists(message)) {
        mailbox_log(view, 5,
                    str::sprintf("Voice mail message %d may be too short, not sending MWI", str::make_arg(message)));
        return;
    }
    if (messages.get(message, messages_col::avail).empty())
        messages.set(message, messages_col::when, str("send"), true);
    else if (message_delivery_hooks.send_voicemail_to_text)
        message_delivery_hooks.send_voicemail_to_text(message);
    const int user = messages.get(message, messages_col::user).to_int();
    update_mwi(user);
    if (messages.exists(message)) schedule_cell_message_call(user);
}

void mailbox_next_message(mailbox& view, bool advance)
{
    if (advance) {
        const int blank = view.i1.find(" ");
        view.i1 = blank < 0 ? str() : view.i1.midstr(blank + 1).trim(str(" "));
    }
    if (view.i1.empty()) return mailbox_set_state(view, str("menu"));
    view.i4 = mailbox_queue_head(view);
    mailbox_set_state(view, str("read_short"));
}
