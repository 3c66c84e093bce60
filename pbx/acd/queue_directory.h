// The calls a queue holds as the directory document of the kvir phones: one
// entry per call, ringing calls first, then waiting, then connected ones,
// each dialable with the domain's code for taking a call. The phones named
// in a queue's "im" list receive it whenever the queue's calls change.
// Control half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// Empty when the queue holds no call: no document at all.
str acd_queue_phone_directory(int domain, int acd) REQUIRES(ctrl_run_mutex);
