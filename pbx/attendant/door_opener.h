// The door opener: a user connected to a door station's extension presses
// # and the station's relay URL ("door_url") is requested. Runs with
// ctrl_run_mutex held; the answer comes later and touches no call.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// Requests the URL for the caller's extension; a caller that is no local
// extension (empty name) opens nothing.
void open_door(int domain, const str& url, const str& caller_name) REQUIRES(ctrl_run_mutex);
// The completion: the outcome for the caller's name, logged.
void door_open_result(const str& caller_name, int status);
