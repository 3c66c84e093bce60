// The keys of a mailbox call once the owner is in: the main menu, the
// summary and the reading of messages with speed control, marking heard and
// deleting (with every copy that shares the message's call id), calling the
// sender back, dialling out, the recorded name, the personal greetings and
// the change of PIN. Control half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class mailbox;

// Serves the key when the call is in one of the owner's states; false when
// the state is none of them (the caller's keys take it then).
bool mailbox_owner_key(mailbox& view, char key) REQUIRES(ctrl_run_mutex);

// Every message of that call id is marked heard and its owner's message
// waiting updated. An empty call id names no call: nothing is marked.
void mark_call_messages_read(const str& call_id) REQUIRES(ctrl_run_mutex);
// Every message of that call id is deleted and its owner's message waiting
// updated. An empty call id names no call: nothing is deleted.
void delete_call_messages(const str& call_id) REQUIRES(ctrl_run_mutex);

// The next playback speed for a speed key ('1' reverse, '2' pause and
// resume, '3' fast forward) from the stored speed text: 1 normal, 0 paused,
// 2 and more fast, -1 and less reverse.
int mailbox_next_speed(const str& speed, char key);
