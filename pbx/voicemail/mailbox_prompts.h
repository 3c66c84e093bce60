// What a mailbox call hears on entering each state: the prompt list of the
// view's state, worked out from the owner's settings, the message rows and
// the call. Sends nothing; in "greet_list" it tidies the stored greetings.
// Control half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class mailbox;

// greeting: the personal greeting the delivery asked for, 0 for none; it
// matters only in "announcement" and "anorec".
str mailbox_prompts(mailbox& view, int greeting) REQUIRES(ctrl_run_mutex);
