// The mailbox's voice message counts and the message-waiting state they
// make: an account's "vmail" rows of "messages" counted as new and saved
// (urgent and private among each), and the "vm_indicator" text recounted
// after every change of an account's messages, which tells its watchers
// and its message keys. Control half, under ctrl_run_mutex.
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

// What the mailbox asks of presence, above it: filled by the start-up
// wiring; a null one is skipped.
struct voicemail_duties {
    // The account's watchers told of a change of the kind ("mwi").
    void (*notify_account_change)(int account, const str& kind) = nullptr;
    // The lamp of one key ("buttons" row) sent to the phones that show it.
    void (*notify_button_state)(int key, bool full) = nullptr;
};
extern voicemail_duties voicemail_hooks;

// Counts the account's voice messages ("vmail" rows, ascending row id): a
// row whose `new` is "false" is saved, any other new; `urgent` "urgent" or
// "private" also counts it among the urgent or private ones. A row whose
// file is missing or empty is not counted, and, once older than an hour
// (its `start`), removed with the log line "Message file %s was removed
// (age=%d), removing associated message"; a younger one is still being
// written and counts. The queue a mailbox plays: new rows first, then the
// saved ones, each item "row:position" with its position among all counted
// rows in id order.
str count_messages(int account, message_counts& counts) REQUIRES(ctrl_run_mutex);

// Recounts the account's messages unless its `mwi` is "false", and stores
// "new/saved (new urgent/saved urgent)" in `vm_indicator` when the text
// changed (which sends the message summaries); an unchanged text is logged
// "Nothing changed in the MWI state %s on user %s". Either way, the account's
// watchers of "mwi" changes and its "mwi" keys are told.
void update_mwi(int account) REQUIRES(ctrl_run_mutex);
