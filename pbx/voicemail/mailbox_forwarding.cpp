// Passing messages on to members; see mailbox_forwarding.h.
#include "pbx/voicemail/mailbox_forwarding.h"

#include <set>
#include <vector>

#include "core/string/file_helpers.h"
#include "core/text/string_list.h"
#include "db/row_files.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/account_deletion.h"
#include "pbx/accounts/account_naming.h"
#include "pbx/accounts/accounts.h"
#include "pbx/attendant/spoken_numbers.h"
#include "pbx/calls/call_rows.h"
#include "pbx/calls/prompt_index.h"
#include "pbx/voicemail/mailbox.h"
#include "pbx/voicemail/mailbox_queue.h"
#include "pbx/voicemail/mailbox_states.h"
#include "pbx/voicemail/message_store.h"
#include "pbx/voicemail/message_waiting.h"
#include "pbx/voicemail/written_files.h"
#include "runtime/clock/timestamp.h"

namespace {

// A file still being written is younger than this (as the message counts
// judge it); an older row without `avail` was stored before rows said so.
constexpr int writing_age = 3600;

// The copies waiting for a message whose file is still being written are
// kept in the message's row ("copies": one word "target:sender:digits" per
// copy), so that a restart, which ends every recording, does not lose them.

struct waiting_copy {
    int target = 0;
    int sender = 0;
    str digits;
};

std::vector<waiting_copy> waiting_copies_of(int message) REQUIRES(ctrl_run_mutex)
{
    std::vector<waiting_copy> copies;
    for (const str& word : split_blanks(messages.get(message, messages_col::copies))) {
        waiting_copy copy;
        copy.target = word.field(0, ':').to_int();
        copy.sender = word.field(1, ':').to_int();
        copy.digits = word.field(2, ':');
        if (copy.target != 0) copies.push_back(copy);
    }
    return copies;
}

bool still_being_written(int message) REQUIRES(ctrl_run_mutex)
{
    if (!messages.get(message, messages_col::avail).empty()) return false;
    const int age = atimestamp::now().seconds_since(atimestamp(messages.get(message, messages_col::start)));
    return age <= writing_age;
}

void copy_to_members(int target, int sender, int message, const str& digits) REQUIRES(ctrl_run_mutex)
{
    const int domain = account_domain(sender);
    const bool to_extension = is_extension(target);
    std::set<int> served;
    for (const str& name : split_blanks(forwarding_members(target, digits))) {
        const int member = find_account(domain, name);
        if (member == 0 || !is_extension(member) || !served.insert(member).second) continue;
        const int copy = messages.add(false);
        if (copy == 0) return;
        const str file = message_file_name(copy, str("wav"));
        messages.set(copy, messages_col::filename, file, false);
        messages.set(copy, messages_col::user, str(member, 1), false);
        messages.set(copy, messages_col::from, messages.get(message, messages_col::from), false);
        messages.set(copy, messages_col::start, messages.get(message, messages_col::start), false);
        messages.set(copy, messages_col::new_, str("true"), false);
        messages.set(copy, messages_col::urgent, messages.get(message, messages_col::urgent), false);
        messages.set(copy, messages_col::type, str("vmail"), true);
        if (!write_whole_file(read_whole_file(row_file(messages, message, messages_col::filename)), file)) {
            // A message without its sound would be announced and never play;
            // the file helper logged which file and why.
            messages.remove(copy);
            continue;
        }
        if (message_delivery_hooks.send_voicemail_to_text) message_delivery_hooks.send_voicemail_to_text(copy);
        update_mwi(member);
        if (to_extension && messages.exists(message)) schedule_cell_message_call(member);
    }
}


bool is_digit(char key)
{
    return key >= '0' && key <= '9';
}

int take_queue_head(mailbox& view)
{
    const int message = mailbox_queue_head(view);
    const int blank = view.i1.find(" ");
    view.i1 = blank < 0 ? str() : view.i1.midstr(blank + 1).trim(str(" "));
    return message;
}

bool newer_dialogue(const mailbox& view) REQUIRES(ctrl_run_mutex)
{
    return is_audio_file_installed(str("$a/mb_to_move2.wav"), cobj_language(view.cobj));
}

bool is_own_recording(const mailbox& view) REQUIRES(ctrl_run_mutex)
{
    return messages.exists(view.i4) && messages.get(view.i4, messages_col::type) == "msg";
}

// Back to the menu after a message of the owner's own, else on to the
// message in hand.
void after_passing_on(mailbox& view) REQUIRES(ctrl_run_mutex)
{
    if (is_own_recording(view)) return mailbox_set_state(view, str("menu"));
    mailbox_next_message(view, false);
}

str name_announcement(int target) REQUIRES(ctrl_run_mutex)
{
    if (get_extension_value(target, extensions_col::name_use).equals_nocase(str("true")))
        return str(" $a/bi_to.wav ") + name_recording_file(target);
    const str name = account_name(target);
    if (!is_dial_string(name)) return str();
    return str(" $a/bi_to.wav $a/aa_extension.wav ") + say_digits(name);
}

void play(mailbox& view, const str& prompts) REQUIRES(ctrl_run_mutex)
{
    view.prompts = prompts;
    mailbox_play_prompts(view);
}

// The message becomes the target's own new message and is delivered to it.
void move_message(mailbox& view, int message, int target, bool delivered) REQUIRES(ctrl_run_mutex)
{
    if (delivered) messages.set(message, messages_col::type, str("vmail"), false);
    messages.set(message, messages_col::user, str(target, 1), false);
    messages.set(message, messages_col::new_, str("true"), true);
    mailbox_message_complete(view, message);
}

void move_mb2_key(mailbox& view, char key) REQUIRES(ctrl_run_mutex)
{
    switch (key) {
    case '1':
        view.i2 = str();
        return mailbox_set_state(view, str("mm1"));
    case '2':
        view.i2 = str();
        return mailbox_set_state(view, str("cc1"));
    case '3': return mailbox_set_state(view, str("move_rec1"));
    case '4':
    case '5':
        if (messages.exists(view.i4))
            messages.set(view.i4, messages_col::urgent, str(key == '4' ? "urgent" : "private"), true);
        return play(view, str(key == '4' ? "$a/mb_message_urgent.wav space20" : "$a/mb_message_private.wav space20"));
    case '*':
        if (is_own_recording(view)) return mailbox_set_state(view, str("menu"));
        return mailbox_set_state(view, str("next_message"));
    default: return;
    }
}

void mm1_key(mailbox& view, char key) REQUIRES(ctrl_run_mutex)
{
    mailbox_stop_prompt(view);
    if (is_digit(key)) return mailbox_append_digit(view, key);
    if (key != '#') return mailbox_set_state(view, str("move_mb2"));
    const int target = find_account(view.domain, view.i2);
    if (target == 0 || !is_extension(target)) return mailbox_set_state(view, str("mm2"));
    const int message = take_queue_head(view);
    if (message != 0 && messages.exists(message)) move_message(view, message, target, true);
    play(view, str("$a/mb_moving.wav") + name_announcement(target));
    view.i2 = str();
    update_mwi(view.iu);
}

void cc1_key(mailbox& view, char key) REQUIRES(ctrl_run_mutex)
{
    mailbox_stop_prompt(view);
    if (is_digit(key)) return mailbox_append_digit(view, key);
    if (key == '*') {
        view.i2 = str();
        return mailbox_set_state(view, str("cc1"));
    }
    if (key != '#') return mailbox_set_state(view, str("move_mb2"));
    if (view.i2.empty()) {
        const str type = messages.exists(view.i4) ? messages.get(view.i4, messages_col::type) : str();
        if (type == "msg" || type == "vmail") return mailbox_set_state(view, str("menu"));
        return mailbox_next_message(view, false);
    }
    const int target = find_account(view.domain, view.i2);
    const int message = mailbox_queue_head(view);
    if (target != 0 && message != 0 && send_message_to_members(target, view.iu, message, view.i2))
        play(view, str("$a/mb_copied.wav") + (is_extension(target) ? name_announcement(target) : str()));
    else
        play(view, str("$a/aa_not_existing.wav"));
    view.i2 = str();
}

void move_mailbox_key(mailbox& view, char key) REQUIRES(ctrl_run_mutex);

void move_mailbox_lookup(mailbox& view) REQUIRES(ctrl_run_mutex)
{
    if (find_account(view.domain, view.i2) != 0) return mailbox_set_state(view, str("move_confirm"));
    view.i2 = str();
    play(view, str("$a/mb_move_noexist.wav"));
}

void move_mailbox_key(mailbox& view, char key)
{
    mailbox_stop_prompt(view);
    if (is_digit(key)) {
        mailbox_append_digit(view, key);
        // Typing stops at the first account the digits name.
        if (find_account(view.domain, view.i2) != 0) move_mailbox_lookup(view);
        return;
    }
    if (key == '*') {
        if (view.i2.empty()) return mailbox_set_state(view, str("next_message"));
        view.i2 = str();
        return mailbox_set_state(view, str("move_mailbox"));
    }
    if (key == '#') move_mailbox_lookup(view);
}

void move_confirm_key(mailbox& view, char key) REQUIRES(ctrl_run_mutex)
{
    if (key == '1') {
        const int target = find_account(view.domain, view.i2);
        if (target == 0) return;
        const int message = take_queue_head(view);
        if (message == 0 || !messages.exists(message)) return;
        if (is_extension(target)) {
            move_message(view, message, target, false);
            // The message left this mailbox: its lamp must not go on
            // counting it.
            update_mwi(view.iu);
            return play(view, str("$a/mb_moving.wav"));
        }
        return play(view, str("$a/mb_move_noexist.wav"));
    }
    if (key == '2') return mailbox_set_state(view, str("move_rec1"));
    if (key == '3') {
        const int target = find_account(view.domain, view.i2);
        const int message = mailbox_queue_head(view);
        if (target == 0 || message == 0) return;
        if (!send_message_to_members(target, view.iu, message, view.i2))
            return play(view, str("$a/mb_move_noexist.wav"));
        view.i2 = str();
        return mailbox_set_state(view, str("move_mailbox"));
    }
    if (key == '*') {
        view.i2 = str();
        return mailbox_set_state(view, str("next_message"));
    }
}

void comment_key(mailbox& view, char key) REQUIRES(ctrl_run_mutex)
{
    const str back = str(newer_dialogue(view) ? "move_mb2" : "move_confirm");
    if (view.is == "move_rec1") {
        if (key == '#') return mailbox_set_state(view, str("move_rec2"));
        if (key == '*') return mailbox_set_state(view, back);
        return;
    }
    if (key == '*') {
        // The comment is dropped: its recording goes with it rather than
        // staying behind unnamed. The engine deletes it after it stopped
        // recording it, in the order it was asked.
        const int message = mailbox_queue_head(view);
        const str comment = message != 0 && messages.exists(message) ? row_file(messages, message, messages_col::comment) : str();
        if (message != 0 && messages.exists(message)) messages.set(message, messages_col::comment, str(), true);
        mailbox_set_state(view, back);
        if (!comment.empty()) check_references(comment);
        return;
    }
    if (key == '#') mailbox_set_state(view, back);
}

}  // namespace

bool mailbox_forwarding_key(mailbox& view, char key)
{
    const str state = view.is;
    if (state == "rec2") {
        if (key == '#' || key == '*') {
            view.i1 = str(view.i4, 1) + ":1";
            mailbox_set_state(view, str("move_mb2"));
        }
    } else if (state == "move_mb2") {
        move_mb2_key(view, key);
    } else if (state == "mm1") {
        mm1_key(view, key);
    } else if (state == "cc1") {
        cc1_key(view, key);
    } else if (state == "mm2" || state == "mm3" || state == "cc2") {
        if (key == '#' || key == '*') after_passing_on(view);
    } else if (state == "move_mailbox") {
        move_mailbox_key(view, key);
    } else if (state == "move_confirm") {
        move_confirm_key(view, key);
    } else if (state == "move_rec1" || state == "move_rec2") {
        comment_key(view, key);
    } else {
        return false;
    }
    return true;
}

str forwarding_members(int target, const str& digits)
{
    const str type = users.get(target, users_col::type);
    const int row = users.get(target, users_col::id).to_int();
    if (type == "extensions") return digits;
    if (type == "acds") return acds.get(row, acds_col::agents);
    if (type != "hunts") return str();
    str list;
    for (const hunts_col column : {hunts_col::st1_ext, hunts_col::st2_ext, hunts_col::st3_ext}) {
        const str part = hunts.get(row, column);
        if (part.empty()) continue;
        if (!list.empty()) list += " ";
        list += part;
    }
    return list;
}

bool send_message_to_members(int target, int sender, int message, const str& digits)
{
    if (split_blanks(forwarding_members(target, digits)).empty()) return false;
    if (messages.exists(message) && still_being_written(message)) {
        str list = messages.get(message, messages_col::copies);
        if (!list.empty()) list += " ";
        list += str::sprintf("%d:%d:%s", str::make_arg(target), str::make_arg(sender), str::make_arg(digits));
        messages.set(message, messages_col::copies, list, true);
        return true;
    }
    copy_to_members(target, sender, message, digits);
    return true;
}

void forward_waiting_copies(int message)
{
    // A message deleted while it was written takes its copies with it.
    if (!messages.exists(message)) return;
    const std::vector<waiting_copy> copies = waiting_copies_of(message);
    if (copies.empty()) return;
    messages.set(message, messages_col::copies, str(), true);
    for (const waiting_copy& copy : copies) copy_to_members(copy.target, copy.sender, message, copy.digits);
}

void forward_copies_left_at_restart()
{
    // No recording outlives the process that made it: each file is as
    // complete as it will get, and its copies are made from it now.
    for (int message : messages.select())
        if (!messages.get(message, messages_col::copies).empty()) forward_waiting_copies(message);
}

int waiting_copy_count(int message)
{
    return messages.exists(message) ? int(waiting_copies_of(message).size()) : 0;
}
