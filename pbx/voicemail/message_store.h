// The message store: every recorded item an account keeps (voice messages,
// faxes, composed messages, call recordings, recorded pages) is a row of
// "messages" and one file under recordings/. Adding a row names its file,
// deleting one releases the file once no row names it any more, counting
// lists an account's voice messages, and a caller entering a mailbox first
// makes room under the mailbox's size limit. Control half, under
// ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct message_counts {
    int new_messages = 0;
    int saved = 0;
    int new_urgent = 0;
    int saved_urgent = 0;
    int new_private = 0;
    int saved_private = 0;
};

// "recordings/msg<id>.<extension>".
str message_file_name(int message, const str& extension);

// Adds a message row of the type ("com", "vmail", "msg", "fax", "rec",
// "page") for the account, `from` and `to` copied from the call object,
// `start` now, `new` "true", and its file named by its id and the extension
// ("wav", "pdf"); the row is written once, complete. Answers the row id (0
// when no row could be added); the caller then records into its `filename`.
int add_message(int call_object, int account, const str& type, const str& extension) REQUIRES(ctrl_run_mutex);

// Removes the row and releases its file unless another row names it or the
// row is a page kept "permanent". The caller updates message waiting.
void delete_message(int message) REQUIRES(ctrl_run_mutex);

// Asks the engine to delete the file when no message row names it.
void check_references(const str& file) REQUIRES(ctrl_run_mutex);

// Counts the account's voice messages ("vmail" rows, ascending row id): a
// row whose `new` is "false" is saved, any other new; `urgent` "urgent" or
// "private" also counts it among the urgent or private ones. A row whose
// file is missing or empty is not counted, and, once older than an hour
// (its `start`), removed with the log line "Message file %s was removed
// (age=%d), removing associated message"; a younger one is still being
// written and counts. The first four counters are zeroed here, the private
// ones are the caller's. Answers the queue a mailbox plays: new rows first,
// then the saved ones, each item "row:position" with its position among all
// counted rows in id order.
str count_messages(int account, message_counts& counts) REQUIRES(ctrl_run_mutex);

// "new saved new-urgent saved-urgent" as four decimals, the form a mailbox
// call keeps its counts in.
str message_count_text(const message_counts& counts);

// Deletes every message the account composed and did not pass on ("msg").
void delete_unsent_messages(int account) REQUIRES(ctrl_run_mutex);

// The extension's `mb_size`, else its domain's, when an integer text; else
// 999999. Counts rows of every type.
int mailbox_size_limit(int account) REQUIRES(ctrl_run_mutex);

// A caller's first state in the account's mailbox: the oldest saved items
// (any type) are deleted, at most limit of them, while the mailbox holds
// limit rows or more; when nothing saved is left to delete the owner gets
// the mailbox-full notice and the answer is "full". Otherwise "announcement",
// or "anorec" for a mailbox whose limit is 0. New items are never deleted.
str mailbox_caller_entry_state(int account, int call_object) REQUIRES(ctrl_run_mutex);

// The owner's first state: "ask_pin" when the domain asks for the PIN and
// the extension has one (the caller empties the digits collected), else
// "name_greet" while no name decision was made, else the menu state.
str mailbox_owner_entry_state(int account) REQUIRES(ctrl_run_mutex);

// "menu" when the account has no voice message, else "read_messages".
str mailbox_menu_state(int account) REQUIRES(ctrl_run_mutex);

// The mailbox-full notice to the owner, by e-mail ("email_mb_full.htm")
// and/or SMS as the extension's `email_mb_full` says ("false" nothing,
// "email", "sms", anything else both); nothing without an e-mail address.
void send_mailbox_full_email(int account, int call_object, int count) REQUIRES(ctrl_run_mutex);

// Whether the prompts may offer to call a message's caller back: short
// numbers always, longer ones only when the owner is not calling in over a
// trunk (the mailbox leg's `trunk` is empty).
bool callback_allowed(const str& leg_trunk, const str& number);

// Whether messages are played with their envelope: the extension's
// `mb_play_env` when "true" or "false", else the domain's `play_envelope`.
bool play_envelope_enabled(int domain, int account) REQUIRES(ctrl_run_mutex);

// Stops the prompt playing on the mailbox leg (its row and engine key): a
// 200 state with no play file, no loop and no end-of-list report, so that a
// key that interrupts a prompt is not followed by that prompt's end.
void mailbox_stop_prompt(int leg, const str& call_key) REQUIRES(ctrl_run_mutex);
