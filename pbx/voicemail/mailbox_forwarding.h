// Passing a message on to the members of another account: an extension
// itself, a call queue's agents, a hunt group's first three stages. Each
// member extension gets one copy with its own file. A message still being
// recorded is copied once its file is complete, so that no copy is cut
// short. Control half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class mailbox;

// Serves the key when the owner's call is passing a message on (what to do
// with it, the target's digits, the spoken comment) or finishing a message
// of its own; false for any other state.
bool mailbox_forwarding_key(mailbox& view, char key) REQUIRES(ctrl_run_mutex);

// The blank-separated member names of the account (digits: what the owner
// typed for it); empty for an account type without members.
str forwarding_members(int target, const str& digits) REQUIRES(ctrl_run_mutex);

// Copies the message into the mailbox of every member of the target; false
// when the target has no members. While the message's file is still being
// written the copies wait for it in the message's row (and are made then,
// or dropped when the message is deleted first).
bool send_message_to_members(int target, int sender, int message, const str& digits) REQUIRES(ctrl_run_mutex);

// The message's file is complete: the copies waiting for it are made.
void forward_waiting_copies(int message) REQUIRES(ctrl_run_mutex);
// At start, once the messages are read: the copies that waited for a file
// when the system stopped are made from the file as it was left.
void forward_copies_left_at_restart() REQUIRES(ctrl_run_mutex);
// Copies waiting for the message.
int waiting_copy_count(int message) REQUIRES(ctrl_run_mutex);
