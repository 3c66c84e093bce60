// The star codes that lead into the mailbox or prepare a recording: the own
// greetings, name and memos, the prompts of auto attendants, IVR nodes,
// queues and paging groups, and the player of call recordings. Each gives no
// value when the dialled text is not its code, so that the next code in the
// order is tried. Runs with ctrl_run_mutex held.
#pragma once
#include <optional>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct starcode;

// The play-recordings code, bare ("rec_play1" when the extension may play
// anybody's recordings) or with the account whose recordings are played.
std::optional<str> starcode_play_recordings(starcode& view, const str& dialled) REQUIRES(ctrl_run_mutex);
// The recording code. Behind a mailbox PIN it first answers "pin" with the
// dialled text kept in i2; pin_verified says the PIN was typed. "prerec"
// leaves the recording descriptor in i1 (see recording_descriptor); the
// empty word means the mailbox took the call.
std::optional<str> starcode_record(starcode& view, const str& dialled, bool pin_verified) REQUIRES(ctrl_run_mutex);

// The descriptor of one prompt recording: table, row, file, the column
// that names the file, and, for greetings, the column's value with and
// without the recording (URL-encoded), blank separated.
str recording_descriptor(const char* table, int row, const str& file, const str& column, const str& with_value,
                         const str& without_value);
