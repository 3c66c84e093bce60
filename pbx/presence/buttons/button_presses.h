// Key presses that phones send back as "application/x-buttons" MESSAGE
// requests, read against the star codes of the phone's domain, and the
// seizure of CO lines from a key. Control half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// The press of the REGISTER binding registration (0: none) whose MESSAGE
// went to the URI in to; from and body are not read.
void handle_button_press(int registration, const str& from, const str& to, const str& body) REQUIRES(ctrl_run_mutex);
// The CO line of that name reserved for the binding's From account; false
// when the name names no CO line of the domain.
bool seize_coline_by_name(int domain, int registration, const str& name) REQUIRES(ctrl_run_mutex);
// The CO line of that name let go; nothing for a name that names none.
void release_coline_by_name(int domain, const str& name) REQUIRES(ctrl_run_mutex);
