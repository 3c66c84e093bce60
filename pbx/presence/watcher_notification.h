// Watcher notification: every change that can alter what others see of an
// account ends in notify_watchers, which brings the keys showing it, its
// dialog and presence subscriptions, the domain's extension-information
// watchers, the extension's own bookkeeping and the pushed user state up
// to date in one pass. Runs with ctrl_run_mutex held; it keeps no state
// beyond table rows, so passes for other accounts may nest.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// What the pass asks of units not in this library: the key lines of one
// button, the pending camp-on callbacks of an extension that became free,
// the ACD's phone directory of waiting calls and its welcome service.
// Filled by the wiring; a null member is skipped.
struct watcher_duties {
    // The key lines of one "buttons" row to the phones that show it; full
    // also sends keys of the types "none" and "speed".
    void (*notify_button_state)(int button, bool full) = nullptr;
    // Starts the account's camp-on callbacks whose other party is free.
    void (*check_camp_on)(int account) = nullptr;
    // The XML directory of the calls waiting in the ACD.
    str (*acd_queue_phone_directory)(int domain, int acd) = nullptr;
    // The queue call's state and reason to the ACD's welcome service.
    void (*acd_welcome_request)(int acd, int cobj, const str& state, const str& reason) = nullptr;
};
extern watcher_duties watcher_hooks;

// Serves every watcher of the account (subscription 0: the lamp steps are
// skipped when nothing changed), or that one new subscription with a full
// body whatever the cache says.
void notify_watchers(int account, int subscription) REQUIRES(ctrl_run_mutex);

// A new presence subscription that is not a list gets its body at once.
void notify_new_subscriber(int account, int subscription) REQUIRES(ctrl_run_mutex);

// Moves the call object to another served account (0: none) and feature
// type, then notifies the old and the new account when they differ; a
// call that leaves a queue tells the queue's welcome service.
void set_call_object_user(int cobj, int account, const str& type, int alias) REQUIRES(ctrl_run_mutex);
