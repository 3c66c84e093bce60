// Files that exist only for a while (a conference's name recordings),
// remembered in "wipers" under a context, so that a whole context goes at
// once and files a stopped process left behind go at the next start. Paths
// read back from the rows are removed only when they stay inside the working
// directory.
#pragma once
#include "runtime/sync/half_mutexes.h"

#include "core/string/str.h"

// The context whose files another unit reports when they are complete; the
// start-up clean-up leaves them on disk.
extern const char* const wiper_record_context;

// Remembers the file under the context. A file already remembered moves to
// the new context and keeps the domain it was first remembered for.
void add_wiper(int domain, const str& context, const str& file) REQUIRES(ctrl_run_mutex);
// Deletes the files of the context and forgets them, also when a file could
// not be deleted (remove_file reports it).
void wipe_context(const str& context) REQUIRES(ctrl_run_mutex);
// Start-up: deletes the file of every row outside the record context, then
// forgets every row.
void cleanup_wipers() REQUIRES(ctrl_run_mutex);
