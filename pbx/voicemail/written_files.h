// The follow-up of files the engine has written: a message becomes
// available once its file is complete (its pending notice goes out, its
// duration is stored, a fax is mailed, a recorded page is queued), audio
// recorded to be appended is joined to its message, a finished call
// recording is announced, and every stored file is announced to the
// outside listener of setting soap_mailbox_file. Also the delivery of new
// voice messages to the account's cell phones by calls the system places.
// Control half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The mails a written file leads to, in the account e-mails above this
// library; filled by the start-up wiring. While send_fax_email is missing a
// fax stays in the mailbox.
struct message_delivery_duties {
    // The voice message (or kept recording) is complete: its e-mail, or its
    // transcription first.
    void (*send_voicemail_to_text)(int message) = nullptr;
    // The received fax of that many pages goes out by e-mail; the mail
    // removes the message row.
    void (*send_fax_email)(int message, int pages) = nullptr;
};
extern message_delivery_duties message_delivery_hooks;

// The engine's report of a complete file: message is its text (a fax's
// page count), file the path relative to the working directory.
void handle_written_file(const str& message, const str& file) REQUIRES(ctrl_run_mutex);

// One MailboxFile notice (purpose "mailbox" or "record") to the listener of
// setting soap_mailbox_file; nothing when the setting is empty.
void soap_mailbox_file(int log_domain, const str& call_id, const str& file, const str& purpose)
    REQUIRES(ctrl_run_mutex);

// A new message was stored for the account: its cell phones are called as
// its `cell_mwi` says ("true" at once, a number of seconds later and then
// up to three more times a minute apart while a message stays new). One
// series per account at a time.
void schedule_cell_message_call(int account) REQUIRES(ctrl_run_mutex);
// The delivery step, also the timer's: calls every cell number of the
// account while it has a new message, or waits a minute while it is in a
// call.
void cell_message_call(int account) REQUIRES(ctrl_run_mutex);
// Whether a series is pending for the account, and the retries it has left.
bool cell_message_pending(int account, int& retries_left) REQUIRES(ctrl_run_mutex);
// Ends every pending series (shutdown, tests).
void clear_cell_message_calls() REQUIRES(ctrl_run_mutex);
