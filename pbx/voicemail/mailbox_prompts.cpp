// The prompt list of each mailbox state; see mailbox_prompts.h.
#include "pbx/voicemail/mailbox_prompts.h"

#include <set>

#include "core/string/file_helpers.h"
#include "db/row_files.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_locale.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/accounts/extension_fields.h"
#include "pbx/attendant/attendant.h"
#include "pbx/attendant/spoken_numbers.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/prompt_index.h"
#include "pbx/voicemail/mailbox.h"
#include "pbx/voicemail/mailbox_queue.h"
#include "pbx/voicemail/message_store.h"
#include "runtime/clock/timestamp.h"
#include "runtime/settings/setting_list.h"
#include "runtime/settings/settings.h"
#include "sip/message/from_to_spec.h"

namespace {

// Items joined by single blanks; an empty sub-list still adds its blank,
// so that the list reads as the items in order.
class prompt_list {
public:
    prompt_list& operator<<(const str& item)
    {
        if (!first) text += " ";
        text += item;
        first = false;
        return *this;
    }
    prompt_list& operator<<(const char* item) { return *this << str(item); }
    str text;

private:
    bool first = true;
};

str key(int n)
{
    return press_key_prompt(n);
}

bool file_present(const str& path)
{
    return !path.empty() && file_exists(path) && file_size(path) > 0;
}

bool installed(const mailbox& view, const char* prompt) REQUIRES(ctrl_run_mutex)
{
    return is_audio_file_installed(str(prompt), cobj_language(view.cobj));
}

str user_part(const str& name_addr)
{
    return from_to_spec(name_addr).addr_spec().get_user();
}

std::set<str> greeting_set(const str& text)
{
    std::set<str> set;
    int at = 0;
    const int length = text.length();
    while (at < length) {
        while (at < length && text[at] == ' ') at++;
        const int start = at;
        while (at < length && text[at] != ' ') at++;
        if (at > start) set.insert(text.midstr(start, at - start));
    }
    return set;
}

str join(const std::set<str>& set)
{
    str text;
    for (const str& item : set) {
        if (!text.empty()) text += " ";
        text += item;
    }
    return text;
}

bool has_escape(const mailbox& view) REQUIRES(ctrl_run_mutex)
{
    return view.iu != 0 && !mailbox_escape_target(view.domain, view.iu).empty();
}

str announcement(mailbox& view, int greeting) REQUIRES(ctrl_run_mutex)
{
    if (mailbox_extension_value(view, extensions_col::mb_enable) == "fax") return str("space50 space50 $a/busy.wav");
    const bool anorec = view.is == "anorec";
    prompt_list list;
    str file;
    if (greeting != 0 && greeting_set(mailbox_extension_value(view, extensions_col::personal_greetings)).count(str(greeting, 1)))
        file = personal_greeting_file(view.iu, str(greeting, 1));
    else if (!personal_greeting_choice(view.iu, mailbox_extension_value(view, extensions_col::personal), file))
        // A stored value that is not one of the owner's own greetings (from
        // an older store or a hand-edited table) is never played.
        file = str();
    bool tail = true;
    if (!file.empty()) {
        list << file;
        tail = mailbox_domain_value(view, domains_col::record_annoucement) != "false";
    } else {
        const str name = account_name(view.iu);
        const str name_file = name_recording_file(view.iu);
        const bool name_recorded = file_present(name_file);
        if (mailbox_extension_value(view, extensions_col::name_use) == "false" || (!name_recorded && !is_dial_string(name))) {
            list << "$a/mb_you_have_reached.wav";
        } else {
            list << "$a/mb_this_is_the_mailbox_of.wav";
            list << (name_recorded ? name_file : say_digits(name));
        }
    }
    if (tail) {
        if (!anorec) list << "$a/mb_leave_msg_after_tone.wav";
        const bool escape = has_escape(view);
        if (escape) list << "$a/mb_connect_operator.wav" << key(0);
        const str caller = to_global_format(view.domain, user_part(cobjs.get(view.cobj, cobjs_col::from)));
        const bool cell = mailbox_offers_cell(view.domain, view.iu, caller);
        if (cell) list << "$a/aa_offer_cellphone.wav";
        if (escape || cell) list << "space20";
    }
    if (!anorec) list << "$m/mb_beep.wav";
    return list.text;
}

str greeting_list(mailbox& view) REQUIRES(ctrl_run_mutex)
{
    prompt_list list;
    std::set<str> set = greeting_set(mailbox_extension_value(view, extensions_col::personal_greetings));
    const std::set<str> stored = set;
    for (const str& n : stored) {
        const str file = personal_greeting_file(view.iu, n);
        const int number = n.to_int();
        if (number >= 1 && number <= 5 && str(number, 1) == n && file_present(file)) {
            list << "$a/aa_for.wav" << file << key(number) << "space10";
        } else {
            remove_file(file, true);
            set.erase(n);
            set_extension_value(view.iu, extensions_col::personal_greetings, join(set));
        }
    }
    const str name_use = mailbox_extension_value(view, extensions_col::name_use);
    const str name = account_name(view.iu);
    const bool use_name = name_use.to_lower() == "true";
    if (use_name || is_dial_string(name)) {
        list << "$a/aa_for.wav" << "$a/mb_this_is_the_mailbox_of.wav";
        list << (use_name ? name_recording_file(view.iu) : say_digits(name));
        list << key(0) << "space10";
    }
    list << "$a/aa_for.wav" << "$a/mb_you_have_reached.wav" << key(9) << "space50";
    return list.text;
}

str message_counts_list(mailbox& view) REQUIRES(ctrl_run_mutex)
{
    const int fresh = new_message_count(view);
    const int saved = saved_message_count(view);
    prompt_list list;
    list << "$a/mb_you_have.wav";
    if (fresh > 0) list << (fresh == 1 ? str("$a/bi_1f.wav") : say_number(fresh)) << "$a/mb_new.wav";
    if (fresh > 0 && saved > 0) list << "$a/mb_and.wav";
    if (saved > 0) list << (saved == 1 ? str("$a/bi_1f.wav") : say_number(saved)) << "$a/mb_saved.wav";
    const int total = fresh + saved;
    if (total == 0)
        list << say_number(0) << "$a/mb_messages.wav" << "space20";
    else
        list << (total == 1 ? "$a/mb_message.wav" : "$a/mb_messages.wav");
    return list.text;
}

// The head of the queue: "id:number".
void queue_head(const mailbox& view, int& id, int& number)
{
    const int blank = view.i1.find(" ");
    const str head = blank < 0 ? view.i1 : view.i1.leftstr(blank);
    const int colon = head.find(":");
    id = (colon < 0 ? head : head.leftstr(colon)).to_int();
    number = colon < 0 ? 0 : head.midstr(colon + 1).to_int();
}

// The caller's number of a message when it is one a phone can dial.
str dialable_caller(int message) REQUIRES(ctrl_run_mutex)
{
    const str number = user_part(messages.get(message, messages_col::from));
    return is_dial_string(number) ? number : str();
}

str message_in_hand(mailbox& view) REQUIRES(ctrl_run_mutex)
{
    int id = 0, number = 0;
    queue_head(view, id, number);
    if (id == 0) return str();
    const str urgent = messages.get(id, messages_col::urgent);
    prompt_list envelope;
    envelope << "$a/bi_received.wav";
    const atimestamp start(messages.get(id, messages_col::start));
    envelope << say_date(start, call_wall_clock(), ctrl_read_registry(setting::language_audio),
                         get_user_timezone(view.iu));
    const str caller = dialable_caller(id);
    if (!caller.empty()) envelope << "$a/bi_from.wav" << say_phone_number(caller);
    prompt_list list;
    if (view.is == "read_env") {
        list << envelope.text;
    } else {
        if (number > 0) list << "$a/mb_number.wav" << say_number(number);
        if (play_envelope_enabled(view.domain, view.iu)) list << envelope.text;
    }
    if (urgent == "urgent") list << "$a/mb_marked_urgent.wav";
    if (urgent == "private") list << "$a/mb_marked_private.wav";
    list << row_file(messages, id, messages_col::filename);
    return list.text;
}

str end_of_message(mailbox& view) REQUIRES(ctrl_run_mutex)
{
    prompt_list list;
    list << "$a/mb_end_of_message.wav" << "$a/mb_to_repeat.wav" << key(4) << "space5" << "$a/mb_to_delete.wav"
         << key(7) << "space5";
    int id = 0, number = 0;
    queue_head(view, id, number);
    if (id != 0 && messages.exists(id)) {
        const str caller = dialable_caller(id);
        if (!caller.empty() && mailbox_callback_allowed(view, caller)) list << "$a/mb_to_callback.wav" << key(8) << "space5";
    }
    if (play_envelope_enabled(view.domain, view.iu)) list << "$a/mb_to_envelope.wav" << key(5) << "space5";
    list << "$a/mb_to_help.wav" << key(0) << "space20";
    return list.text;
}

str after_recording(mailbox& view) REQUIRES(ctrl_run_mutex)
{
    prompt_list list;
    list << "$a/mb_after_recording.wav";
    if (has_escape(view)) list << "$a/mb_connect_operator.wav" << key(0);
    list << "space10" << "$a/mb_to_send.wav";
    const str name = account_name(view.iu);
    if (mailbox_extension_value(view, extensions_col::name_use).to_lower() == "true")
        list << name_recording_file(view.iu);
    else if (is_dial_string(name))
        list << say_digits(name);
    list << key(9) << "space20";
    return list.text;
}

str forwarding_menu(mailbox& view) REQUIRES(ctrl_run_mutex)
{
    prompt_list list;
    list << "$a/mb_move.wav" << key(1) << "$a/mb_copy.wav" << key(2);
    if (messages.get(view.i4, messages_col::type) != "msg") list << "$a/mb_to_comment.wav" << key(3);
    if (installed(view, "$a/mb_to_mark_urgent.wav")) list << "$a/mb_to_mark_urgent.wav" << key(4);
    if (installed(view, "$a/mb_to_mark_private.wav")) list << "$a/mb_to_mark_private.wav" << key(5);
    list << "space20";
    return list.text;
}

}  // namespace

str mailbox_prompts(mailbox& view, int greeting)
{
    const str& s = view.is;
    if (s == "announcement" || s == "anorec") return announcement(view, greeting);
    if (s == "announcement2" || s == "announcement3") return str("$a/mb_leave_msg_after_tone.wav $m/mb_beep.wav");
    if (s == "annfax") return str("space10 $m/bi_ced.wav space50 $m/bi_ced.wav space50 $a/busy.wav");
    if (s == "full") return str("$a/mb_full.wav");
    if (s == "record" || s == "wait_pin" || s == "pin_enter" || s == "name_rec" || s == "greet_rec" || s == "rec2" ||
        s == "move_rec2")
        return str();
    if (s == "thanks") return str("$a/mb_thank_you_for_message.wav");
    if (s == "thanks2" || s == "message_deleted") return str("$a/mb_message_deleted.wav");
    if (s == "ask_pin") return str("$a/ex_enter_access_code.wav");
    if (s == "wrong_pin") return str("$a/mb_wrong_pin.wav space20");
    if (s == "menu") {
        prompt_list list;
        list << "$a/mb_main_menu.wav" << "$a/mb_main_menu1.wav" << "$a/mb_main_menu2.wav" << "$a/mb_main_menu3.wav"
             << "$a/mb_main_menu4.wav";
        if (installed(view, "$a/mb_enter_choice2.wav")) list << "$a/mb_enter_choice2.wav" << key(5);
        list << "$a/mb_main_menu9.wav" << "space50";
        return list.text;
    }
    if (s == "greet_list") return greeting_list(view);
    if (s == "read_messages") return message_counts_list(view);
    if (s == "read_short" || s == "read_env") return message_in_hand(view);
    if (s == "next_message") return end_of_message(view);
    if (s == "name_greet")
        return str("$a/mb_no_name_ask1.wav $a/mb_no_name_ask2.wav $a/mb_no_name_ask3.wav space20");
    if (s == "name_prerec") return str("$a/mb_record_name_start.wav $m/mb_beep.wav");
    if (s == "greet_prerec") return str("$a/mb_record_greet_start.wav $m/mb_beep.wav");
    if (s == "rec1") return str("$a/mb_recordmessage.wav $m/mb_beep.wav");
    if (s == "name_postrec" || s == "greet_postrec") return str("$a/mb_record_name_verify.wav space20");
    if (s == "name_play") return name_recording_file(view.iu);
    if (s == "greet_play") return personal_greeting_file(view.iu, str("1"));
    if (s == "pin_greet") return str("$a/mb_pin_greet.wav space20");
    if (s == "pin_verify") {
        prompt_list list;
        list << "$a/mb_pin_verify1.wav" << say_digits(view.i2) << "$a/mb_pin_verify2.wav" << "space20";
        return list.text;
    }
    if (s == "after_recording") return after_recording(view);
    if (s == "move_mailbox") return str("$a/mb_move_mailbox.wav space20");
    if (s == "move_mb2") return forwarding_menu(view);
    if (s == "mm1") return str("$a/code_speeda.wav space20");
    if (s == "mm2" || s == "cc2") return str("$a/aa_not_existing.wav space20");
    if (s == "mm3") return str("space10");
    if (s == "cc1") return str("$a/mb_sendmessagerecipalm.wav space20");
    if (s == "move_confirm") {
        prompt_list list;
        list << "$a/mb_to_send.wav" << say_digits(view.i2) << key(1) << "space10" << "$a/mb_to_comment.wav"
             << "space10" << "$a/mb_to_copy.wav" << "space20";
        return list.text;
    }
    if (s == "move_rec1") return str("$a/code_record_start.wav $m/mb_beep.wav");
    if (s == "starcode") return str("space20");
    if (s == "fax") return str("$m/bi_ced.wav space10");
    if (s == "call_back") {
        prompt_list list;
        list << "$a/mb_callback_number.wav" << say_digits(view.i2) << "$a/mb_confirm.wav" << "$a/bi_press_1.wav"
             << "$a/mb_cancel.wav" << "$a/bi_press_star.wav" << "space20";
        return list.text;
    }
    mailbox_log(view, 0, str::sprintf("Mailbox: Illegal state %s", str::make_arg(s)));
    return str();
}
