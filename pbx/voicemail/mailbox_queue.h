// The mailbox call's reading of the message store: the queue "i1" and the
// counts "i3" loaded once per event, the first state of a call, whether a
// message's caller may be called back, and stopping the prompt a key
// interrupts. Control half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class mailbox;

// Recounts the owner's voice messages into i1 and i3.
void load_message_list(mailbox& view) REQUIRES(ctrl_run_mutex);
// The first and second count of i3, loaded first when not yet in this event.
int new_message_count(mailbox& view) REQUIRES(ctrl_run_mutex);
int saved_message_count(mailbox& view) REQUIRES(ctrl_run_mutex);
// "menu" for an empty queue (reloaded every time), else "read_messages".
str mailbox_menu_state(mailbox& view) REQUIRES(ctrl_run_mutex);
// The first state of a mailbox call: for the owner the PIN, the name
// question or the menu; for a caller the announcement, "anorec" (no
// messages taken) or "full", after room was made under the size limit.
str mailbox_entry_state(mailbox& view, bool owner) REQUIRES(ctrl_run_mutex);
// Whether the message's caller may be called back from this call.
bool mailbox_callback_allowed(const mailbox& view, const str& number) REQUIRES(ctrl_run_mutex);
// Stops the prompt that plays, asking for no end-of-prompt report.
void mailbox_stop_prompt(const mailbox& view) REQUIRES(ctrl_run_mutex);
