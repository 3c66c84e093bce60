// SIP MESSAGE requests to the registered devices of an account (key updates,
// answers, typed and relayed messages) and their delivery control: a few in
// flight to each receiver at a time, the rest waiting in a queue per
// receiver (bounded per sender and per domain) that each receipt or expiry
// drains. Both live in memory under ctrl_run_mutex; messages
// kept for an absent extension live in the rows of "held_messages".
#pragma once
#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"

// The monotonic clock of the delivery control; tests point it at their own.
extern rtimestamp (*message_clock)();

// Makes the message and sends it, or queues it when too many are in flight;
// registration 0 addresses every current registration of the destination.
// A non-zero tag replaces a waiting message of the same key. Answers the
// number of registrations addressed.
int send_instant_message(int from_account, int to_account, int registration, const str& body,
                         const str& content_type, const str& subject, int tag) REQUIRES(ctrl_run_mutex);
// Whether a message from the account to the other would go out now or find
// room in the queue (the queue is bounded per sender and per receiver's
// domain): a message that would be dropped is refused to its sender instead.
bool instant_message_room(int from_account, int to_account) REQUIRES(ctrl_run_mutex);
// The engine's receipt for the message with that Call-ID.
void on_message_receipt(const str& call_id) REQUIRES(ctrl_run_mutex);

// Keeps a message for an account with no registration, with the time of its
// receipt, to be sent when it next registers; false when the store is full
// (for the conversation, the sender, the receiver or the receiver's domain)
// or its row could not be written.
bool store_instant_message(int from_account, int to_account, const str& body, const str& content_type,
                           const str& subject) REQUIRES(ctrl_run_mutex);
// Sends the messages kept for the account to its registration row, oldest
// first, each with a Date header of its receipt, and forgets them.
void deliver_stored_messages(int to_account, int registration) REQUIRES(ctrl_run_mutex);
int stored_message_count() REQUIRES(ctrl_run_mutex);

// The two lists' lengths, for the status of the delivery control.
int pending_message_count() REQUIRES(ctrl_run_mutex);
int queued_message_count() REQUIRES(ctrl_run_mutex);
// Empties both lists and the store.
void clear_instant_messages() REQUIRES(ctrl_run_mutex);
