// The two half mutexes: ctrl_run_mutex guards everything of the control half
// (tables, settings, web, timers of that half), srv_run_mutex the engine half.
// Lock order: ctrl_run_mutex before srv_run_mutex.
#pragma once
#include "runtime/sync/thread_annotations.h"

class mutex;

extern mutex& ctrl_run_mutex;
extern mutex& srv_run_mutex;
