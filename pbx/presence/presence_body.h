// The PIDF presence body of an account: always "open", with the busy state
// written into the person's note as the parties of its busy-lamp entries.
#pragma once
#include "core/string/str.h"
#include "pbx/presence/blf_state.h"
#include "runtime/sync/half_mutexes.h"

// " from/to" per entry as the domain shows parties, " (DND)" for an
// extension in do-not-disturb; trimmed of blanks and line ends.
str presence_note(const blf_list& list, int account) REQUIRES(ctrl_run_mutex);

// The whole body for the account with that note; entity and note escaped.
str presence_document(int account, const str& note) REQUIRES(ctrl_run_mutex);
