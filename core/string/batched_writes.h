// Whole-file rewrites made durable in batches by one writer thread. A caller
// hands over the new content of a file and goes on; the writer collects what
// comes within a short window, writes every temporary file, syncs them all,
// renames them over their targets (in a large round an existing target
// swaps names with its new file; the old content stays a while under the
// temporary name as a spare, written over by a later rewrite in its folder,
// and is removed once unused) and syncs each folder once. A crash leaves
// every target old or new, as write_whole_file does, at a fraction of the
// syncs. Until its rename the handed-over content is what read_whole_file
// and file_exists see, and a later write_whole_file or remove_file of the
// same path waits for it or replaces it, so no older content ever lands
// over a newer one.
//
// Nothing here tells a caller that a handed-over write is done: each hand-off
// gets a ticket, and only durable_ticket() at or above it (or wait_durable)
// says the content is on disk or has failed. Failures are kept as records
// for the caller's thread to log and act on.
//
// The writer thread never touches str or the project's mutex (both are
// inert while the start-up is single-threaded, which is when the first
// start's upgrade hands its writes over), only std::string and std::mutex.
#pragma once
#include <atomic>
#include <cstdint>
#include <list>

#include "core/string/str.h"

// A handed-over write that did not reach the disk; the old file is intact.
struct failed_write {
    str path;
    // What the hand-off named as the owner and its row, for it to find the
    // write again; null for a plain file.
    const void* owner = nullptr;
    int id = 0;
    // The temporary file could not be made (else a write, sync or rename failed).
    bool open_failed = false;
    // The system's errno for it; 0 when none was given (a short write).
    int error = 0;
};

// Starts the writer thread ("row_writer") if it is not running yet; the
// first hand-off starts it too.
void start_batch_writer();
// Queues the content for path (the writer makes missing parent folders); a
// write of the same path still queued is replaced. The result is the ticket.
uint64_t hand_off_write(const str& content, const str& path, const void* owner = nullptr, int id = 0);
// The same for a write nobody is told of (a binding, a call record, which
// a crash may lose with the last round): its ticket does not move
// latest_firm_ticket(), so what waits for the writes before it does not wait
// for this one.
uint64_t hand_off_soft_write(const str& content, const str& path, const void* owner = nullptr, int id = 0);
// The same for a file that holds secrets: its temporary file is created
// 0600 and the file stays 0600 whatever the mode of the one it replaces.
uint64_t hand_off_private_write(const str& content, const str& path);
// Queues text to be added at the end of the file at path (a file made for it
// is 0600, with its missing folders); texts for one path still queued are
// joined in order. Readers see the file as it is on disk until then.
uint64_t hand_off_private_append(const str& text, const str& path);
// Every write with a ticket at or below this one is durable or has failed.
uint64_t durable_ticket();
// The ticket of the latest hand-off of any thread.
uint64_t latest_ticket();
// The ticket of the latest hand-off of any thread that was not soft: what
// an answer telling of the writes before it waits for.
uint64_t latest_firm_ticket();
// The syncs the writer has made since the start: of single files, of whole
// file systems (for the data of a round's many files, or its many folders)
// and of folders.
struct batch_syncs {
    uint64_t files = 0;
    uint64_t file_systems = 0;
    uint64_t folders = 0;
};
batch_syncs batch_sync_counts();
// Blocks until durable_ticket() reaches the ticket.
void wait_durable(uint64_t ticket);
// Blocks until everything handed over so far is durable or has failed.
void flush_handed_off_writes();
// Blocks until the writer is idle and has removed the old content of every
// file it replaced (kept under the temporary name until the writer has
// nothing else to do, or as a spare for later rewrites), at most max_ms
// milliseconds unless that is negative:
// for a process about to end, and for tests that look at a folder's
// entries. False when the time ran out first.
bool wait_replaced_files_removed(int max_ms = -1);
// Hands a file to the writer to remove once it has nothing else to do, as it
// removes the old content of replaced files (a leftover of an earlier run).
void remove_when_idle(const str& path);
// Some failure records wait to be taken.
bool handed_off_failures();
// Takes every failure record, oldest first.
std::list<failed_write> take_failed_writes();
// Logs a record as write_whole_file logs its failures.
void log_failed_write(const failed_write& failure);
// Adds a function called on the writer thread, with no lock held, after each
// batch: who holds work back until it is durable learns here to look again.
// Any thread may read durable_ticket() from it. Installed before the writer
// starts (a few at most); false when no place is left.
bool add_batch_durable_hook(void (*hook)());
// Called on the writer thread, with no lock held, before it takes a round: a
// seam for tests that hold the writer back to see writes still queued. Set
// while the writer runs, hence atomic.
extern std::atomic<void (*)()> batch_round_hook;

// Seams of file_helpers: the content still waiting for the path (normalised)
// to be renamed in, false when none waits.
bool pending_content(const str& path, str& content);
// A write of the normalised path waits: the content goes through the batches
// too (so it lands after the waiting one) and the call waits for it. -1 when
// nothing waits for the path (the caller writes it itself), else 1 on success
// and 0 on failure (logged).
int write_behind_pending(const str& content, const str& path);
// Drops a queued write of the normalised path and waits for one under way,
// before the path is removed.
void forget_pending(const str& path);
