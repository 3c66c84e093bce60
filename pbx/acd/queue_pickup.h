// Picking a caller out of a queue: a phone's pickup code naming the queue
// takes the call the queue would offer first. (An INVITE with Replaces
// takes the very call it names, if the queue lets the picker.) Control
// half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The primary leg of the queue's call to pick: the first call being rung,
// else the first in "next", else the caller waiting longest (by the whole
// second its phase started; within one second the newest call); 0 when the
// queue has no such call.
int acd_pickup_leg(int queue) REQUIRES(ctrl_run_mutex);

// The primary leg of the call the picker takes from the named account of
// its domain, or 0. The picker must be allowed the account's dialogs. Only
// queues give calls so far; any other target gives 0, logged when report is
// set.
int acd_directed_pickup(int picker, int picker_leg, const str& target, bool report) REQUIRES(ctrl_run_mutex);
