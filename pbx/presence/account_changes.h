// Account changes that are no call event but change what phones show (an
// agent's login, do-not-disturb, forwarding, the message count): the
// account's update element to the extension-information watchers of its
// domain, and the key lines of the keys showing that kind of change to the
// phones that show them. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

enum class extensions_col : int;

// kind: "login", "dnd", "redirect" or "mwi".
void notify_account_change(int account, const str& kind) REQUIRES(ctrl_run_mutex);
// A stored extension column changed: the message summaries, feature events
// and account changes that column's watchers expect.
void extension_column_changed(int account, extensions_col column, const str& value) REQUIRES(ctrl_run_mutex);
