// The owner's keys of a mailbox call; see mailbox_owner_keys.h.
#include "pbx/voicemail/mailbox_owner_keys.h"

#include <set>
#include <vector>

#include "core/string/file_helpers.h"
#include "core/text/string_list.h"
#include "ctrl/media_file_commands.h"
#include "db/call_leg_row.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_requester.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/attendant/spoken_numbers.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/prompt_index.h"
#include "pbx/routing/call_routing.h"
#include "pbx/voicemail/mailbox.h"
#include "pbx/voicemail/mailbox_queue.h"
#include "pbx/voicemail/mailbox_states.h"
#include "pbx/voicemail/message_store.h"
#include "pbx/voicemail/message_waiting.h"
#include "sip/message/from_to_spec.h"

namespace {

bool is_digit(char key)
{
    return key >= '0' && key <= '9';
}

void drop_queue_head(mailbox& view)
{
    const int blank = view.i1.find(" ");
    view.i1 = blank < 0 ? str() : view.i1.midstr(blank + 1).trim(str(" "));
}

str without_word(const str& text, const str& item)
{
    str result;
    for (const str& word : split_blanks(text)) {
        if (word == item) continue;
        if (!result.empty()) result += " ";
        result += word;
    }
    return result;
}

// An entry in the owner's change log, with the address the call came from.
void owner_log(const mailbox& view, const char* text) REQUIRES(ctrl_run_mutex)
{
    account_requester requester;
    requester.variables[str("ipadr")] = call_leg_at(view.leg).source();
    add_extlog(view.iu, requester, str(text));
}

void set_owner_value(const mailbox& view, extensions_col column, const str& value) REQUIRES(ctrl_run_mutex)
{
    if (!set_extension_value(view.iu, column, value))
        mailbox_log(view, 3, str::sprintf("Mailbox could not store %S", str::make_arg(extensions.name_of(column))));
}

// Hands the call to the routing as the owner's own call; the mailbox lets
// go of it.
void dial_out(mailbox& view, const str& number) REQUIRES(ctrl_run_mutex)
{
    send_fax_detection(view.leg_key, false);
    const int call = view.cobj;
    view.cobj = 0;
    route_call(view.iu, account_dial_plan(view.iu), call, normalize_phone_number(view.domain, number));
}

bool forwarding_menu_installed(const mailbox& view) REQUIRES(ctrl_run_mutex)
{
    return is_audio_file_installed(str("$a/mb_to_move2.wav"), cobj_language(view.cobj));
}

// The new PIN's length: the domain's, or 4 when it gives none.
int new_pin_length(const mailbox& view) REQUIRES(ctrl_run_mutex)
{
    const int size = mailbox_domain_value(view, domains_col::mb_pinsize).to_int();
    return size > 0 ? size : 4;
}

void read_messages_key(mailbox& view, char key) REQUIRES(ctrl_run_mutex)
{
    if (key == '*') return mailbox_set_state(view, str("menu"));
    if (key == '#') return mailbox_next_message(view, false);
}

void menu_key(mailbox& view, char key) REQUIRES(ctrl_run_mutex)
{
    switch (key) {
    case '1': return mailbox_set_state(view, str("read_messages"));
    case '2': return mailbox_set_state(view, str("pin_greet"));
    case '3': return mailbox_set_state(view, str("name_prerec"));
    case '4': return mailbox_set_state(view, str("greet_prerec"));
    case '5': return mailbox_set_state(view, str("rec1"));
    case '9': return mailbox_set_state(view, str("greet_list"));
    case '*':
        view.i2 = str("*");
        return mailbox_set_state(view, str("starcode"));
    default: return;
    }
}

void greet_list_key(mailbox& view, char key) REQUIRES(ctrl_run_mutex)
{
    if (key == '0') {
        owner_log(view, "Mailbox use name greeting");
        set_owner_value(view, extensions_col::personal, str());
        set_owner_value(view, extensions_col::name_use, str("true"));
        return mailbox_set_state(view, str("menu"));
    }
    if (key >= '1' && key <= '5') {
        const str number(key, 1);
        for (const str& recorded : split_blanks(mailbox_extension_value(view, extensions_col::personal_greetings))) {
            if (recorded != number) continue;
            set_owner_value(view, extensions_col::personal, personal_greeting_file(view.iu, number));
            owner_log(view, "Mailbox set personal greeting");
            return mailbox_set_state(view, str("menu"));
        }
        return;
    }
    if (key == '9') {
        set_owner_value(view, extensions_col::personal, str());
        set_owner_value(view, extensions_col::name_use, str("false"));
        return mailbox_set_state(view, str("menu"));
    }
    if (key == '*') return mailbox_set_state(view, str("menu"));
}

void starcode_key(mailbox& view, char key) REQUIRES(ctrl_run_mutex)
{
    if (is_digit(key)) return mailbox_append_digit(view, key);
    if (key == '*') return mailbox_set_state(view, str("menu"));
    if (key != '#') return;
    if (view.i2.leftstr(1) == "*" || find_account(view.domain, view.i2) != 0) dial_out(view, view.i2);
}

void reading_key(mailbox& view, char key) REQUIRES(ctrl_run_mutex)
{
    const bool playing = view.is == "read_short" || view.is == "read_env";
    switch (key) {
    case '0': {
        const char* const topics[] = {"$a/mb_reverse.wav",   "$a/mb_stop_playback.wav", "$a/mb_fastforward.wav",
                                      "$a/mb_to_repeat.wav", "$a/mb_to_envelope.wav",   nullptr,
                                      "$a/mb_to_delete.wav", "$a/mb_to_callback.wav",   "$a/mb_to_save.wav"};
        str list;
        for (int i = 0; i < 9; i++) {
            const str topic = topics[i] ? str(topics[i])
                                        : str(forwarding_menu_installed(view) ? "$a/mb_to_move2.wav"
                                                                              : "$a/mb_to_move.wav");
            list += topic + " " + press_key_prompt(i + 1) + " ";
        }
        view.prompts = list + "space20";
        mailbox_play_prompts(view);
        return;
    }
    case '4': return mailbox_set_state(view, str("read_short"));
    case '5': return mailbox_set_state(view, str("read_env"));
    case '6':
        view.i2 = str();
        return mailbox_set_state(view, str(forwarding_menu_installed(view) ? "move_mb2" : "move_mailbox"));
    case '7': {
        const int message = mailbox_queue_head(view);
        drop_queue_head(view);
        if (message != 0 && messages.exists(message)) {
            const str call_id = messages.get(message, messages_col::callid);
            if (!call_id.empty()) {
                delete_call_messages(call_id);
            } else {
                // Passed-on copies carry no call id: only this one goes.
                delete_message(message);
                update_mwi(view.iu);
            }
        }
        return mailbox_set_state(view, str("message_deleted"));
    }
    case '8': {
        const int message = mailbox_queue_head(view);
        if (message == 0 || !messages.exists(message)) return;
        const str number = from_to_spec(messages.get(message, messages_col::from)).addr_spec().get_user();
        if (!is_dial_string(number) || !mailbox_callback_allowed(view, number)) return;
        messages.set(message, messages_col::new_, str("false"), true);
        update_mwi(view.iu);
        view.i2 = number;
        return mailbox_set_state(view, str("call_back"));
    }
    case '9': {
        const int message = mailbox_queue_head(view);
        if (message != 0 && messages.exists(message)) {
            const str call_id = messages.get(message, messages_col::callid);
            if (!call_id.empty()) {
                mark_call_messages_read(call_id);
            } else {
                messages.set(message, messages_col::new_, str("false"), true);
                update_mwi(view.iu);
            }
        }
        return mailbox_next_message(view, true);
    }
    case '#': return mailbox_next_message(view, true);
    case '*': return mailbox_set_state(view, str("menu"));
    case '1':
    case '2':
    case '3': {
        if (!playing) return;
        const int speed = mailbox_next_speed(view.i5, key);
        send_set_playback_speed(view.leg_key, speed);
        view.i5 = str(speed, 1);
        return;
    }
    default: return;
    }
}

void call_back_key(mailbox& view, char key) REQUIRES(ctrl_run_mutex)
{
    if (key == '1') return dial_out(view, view.i2);
    if (key == '*') return mailbox_set_state(view, str("next_message"));
}

void use_name(mailbox& view, bool use) REQUIRES(ctrl_run_mutex)
{
    owner_log(view, use ? "Mailbox use name" : "Mailbox don't use name");
    set_owner_value(view, extensions_col::name_use, str(use ? "true" : "false"));
    mailbox_set_state(view, mailbox_menu_state(view));
}

// "name_postrec" and "name_play".
void name_review_key(mailbox& view, char key) REQUIRES(ctrl_run_mutex)
{
    const bool after = view.is == "name_postrec";
    if (key == '*' || key == '#') {
        if (!after) return mailbox_set_state(view, str("name_postrec"));
        if (key == '*') return mailbox_set_state(view, mailbox_menu_state(view));
        return;
    }
    switch (key) {
    case '1': return mailbox_set_state(view, str("name_play"));
    case '2': return use_name(view, true);
    case '3': return mailbox_set_state(view, str("name_prerec"));
    case '4': return use_name(view, false);
    default: return;
    }
}

// "greet_postrec" and "greet_play".
void greeting_review_key(mailbox& view, char key) REQUIRES(ctrl_run_mutex)
{
    const bool after = view.is == "greet_postrec";
    if (key == '*' || key == '#') {
        if (!after) return mailbox_set_state(view, str("greet_postrec"));
        if (key == '*') return mailbox_set_state(view, mailbox_menu_state(view));
        return;
    }
    switch (key) {
    case '1': return mailbox_set_state(view, str("greet_play"));
    case '2':
        set_owner_value(view, extensions_col::personal, personal_greeting_file(view.iu, str("1")));
        owner_log(view, "Mailbox use personal recording");
        return mailbox_set_state(view, mailbox_menu_state(view));
    case '3': return mailbox_set_state(view, str("greet_prerec"));
    case '4':
        // The greeting in use may still name the file: it stays chosen
        // until the owner picks another one.
        remove_file(personal_greeting_file(view.iu, str("1")), true);
        set_owner_value(view, extensions_col::personal_greetings,
                        without_word(mailbox_extension_value(view, extensions_col::personal_greetings), str("1")));
        return mailbox_set_state(view, mailbox_menu_state(view));
    default: return;
    }
}

void pin_change_key(mailbox& view, char key) REQUIRES(ctrl_run_mutex)
{
    const str& state = view.is;
    if (state == "pin_greet") {
        if (is_digit(key)) {
            view.i2 = str(key, 1);
            return mailbox_set_state(view, str("pin_enter"));
        }
        if (key == '*') return mailbox_set_state(view, str("menu"));
        return;
    }
    if (state == "pin_enter") {
        if (key == '*') return mailbox_set_state(view, str("pin_greet"));
        if (!is_digit(key)) return;
        mailbox_append_digit(view, key);
        if (view.i2.length() == new_pin_length(view)) mailbox_set_state(view, str("pin_verify"));
        return;
    }
    // "pin_verify": the new PIN was read back.
    if (key == '1') {
        if (set_extension_value(view.iu, extensions_col::mb_pin, view.i2))
            owner_log(view, "Mailbox set new PIN");
        else
            mailbox_log(view, 3, str("Mailbox could not store the new PIN"));
        view.i2 = str();
        return mailbox_set_state(view, str("menu"));
    }
    if (key == '*') {
        view.i2 = str();
        return mailbox_set_state(view, str("menu"));
    }
}

}  // namespace

int mailbox_next_speed(const str& speed, char key)
{
    const int now = speed.to_int();
    if (key == '1') return now < 0 ? now - 1 : -1;
    if (key == '2') return speed.empty() || speed == "1" ? 0 : 1;
    if (key == '3') return now > 1 ? now + 1 : 2;
    return now;
}

void mark_call_messages_read(const str& call_id)
{
    if (call_id.empty()) return;
    std::set<int> owners;
    for (int message : messages.select(messages_col::callid, call_id)) {
        messages.set(message, messages_col::new_, str("false"), true);
        owners.insert(messages.get(message, messages_col::user).to_int());
    }
    for (int owner : owners) update_mwi(owner);
}

void delete_call_messages(const str& call_id)
{
    if (call_id.empty()) return;
    std::set<int> owners;
    for (int message : messages.select(messages_col::callid, call_id)) {
        owners.insert(messages.get(message, messages_col::user).to_int());
        delete_message(message);
    }
    for (int owner : owners) update_mwi(owner);
}

bool mailbox_owner_key(mailbox& view, char key)
{
    const str state = view.is;
    if (state == "read_messages") {
        read_messages_key(view, key);
    } else if (state == "menu") {
        menu_key(view, key);
    } else if (state == "greet_list") {
        greet_list_key(view, key);
    } else if (state == "starcode") {
        starcode_key(view, key);
    } else if (state == "next_message" || state == "read_short" || state == "read_env") {
        reading_key(view, key);
    } else if (state == "call_back") {
        call_back_key(view, key);
    } else if (state == "name_greet") {
        if (key == '1') mailbox_set_state(view, str("name_prerec"));
        if (key == '2') use_name(view, false);
    } else if (state == "name_rec" || state == "greet_rec") {
        if (key == '#' || key == '*') mailbox_set_state(view, str(state == "name_rec" ? "name_postrec" : "greet_postrec"));
    } else if (state == "name_postrec" || state == "name_play") {
        name_review_key(view, key);
    } else if (state == "greet_postrec" || state == "greet_play") {
        greeting_review_key(view, key);
    } else if (state == "pin_greet" || state == "pin_enter" || state == "pin_verify") {
        pin_change_key(view, key);
    } else if (state == "name_prerec" || state == "greet_prerec" || state == "rec1") {
        // The prompt before a recording: keys wait for it to end.
    } else {
        return false;
    }
    return true;
}
