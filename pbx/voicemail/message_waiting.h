// Message waiting: the "vm_indicator" text recounted from an account's
// voice messages after every change of them, which tells its message-summary
// subscribers, its watchers and its message keys. Control half, under
// ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// What the mailbox asks of presence, above it: filled by the start-up
// wiring; a null one is skipped.
struct voicemail_duties {
    // The account's watchers told of a change of the kind ("mwi").
    void (*notify_account_change)(int account, const str& kind) = nullptr;
    // The lamp of one key ("buttons" row) sent to the phones that show it.
    void (*notify_button_state)(int key, bool full) = nullptr;
};
extern voicemail_duties voicemail_hooks;

// Recounts the account's messages unless its `mwi` is "false", and stores
// "new/saved (new urgent/saved urgent)" in `vm_indicator` when the text
// changed (which sends the message summaries); an unchanged text is logged
// "Nothing changed in the MWI state %s on user %s". Either way, the account's
// watchers of "mwi" changes and its "mwi" keys are told.
void update_mwi(int account) REQUIRES(ctrl_run_mutex);
