// Call-object timers: the time-outs that belong to one call (no answer, the
// next announcement, a reminder, the end of the longest allowed call). An
// entry fires on the control timer thread and reaches the timer entry of the
// call's type with its event name and data. Everything runs with
// ctrl_run_mutex held; the list needs no lock of its own.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// A delay of 0 or less is due at once, but still fires later from the timer
// thread, never inside the call. A persistent entry stays in the list after
// it fired and is not taken away by cancelling by name.
void cobj_schedule_callback(int call_object, int delay_ms, const str& event, const str& data, bool persistent)
    REQUIRES(ctrl_run_mutex);
void cobj_schedule_callback_arg(int call_object, int argument, int delay_ms, const str& event, const str& data,
                                bool persistent) REQUIRES(ctrl_run_mutex);
// Removes every non-persistent entry of the call object with that event name
// (and argument); a removed entry never fires.
void cobj_cancel_callback(int call_object, const str& event) REQUIRES(ctrl_run_mutex);
void cobj_cancel_callback_arg(int call_object, int argument, const str& event) REQUIRES(ctrl_run_mutex);
// Removes every entry of the call object with that event name, persistent
// ones too: for a feature that keeps one persistent entry and replaces it.
void cobj_remove_callbacks_named(int call_object, const str& event) REQUIRES(ctrl_run_mutex);
// Removes the call object's entries: all of them, or the non-persistent ones.
void cobj_remove_callbacks(int call_object, bool all) REQUIRES(ctrl_run_mutex);
// The expiry of the entry with that id; the timer's callback.
void cobj_callback_timer(int32_t callback_id) REQUIRES(ctrl_run_mutex);
// A timer event to the call's type; types without a timer entry ignore it.
void on_cobj_timer(int call_object, int argument, const str& event, const str& data) REQUIRES(ctrl_run_mutex);
// Empties the list; the ids go on counting.
void clear_cobj_callbacks() REQUIRES(ctrl_run_mutex);
// Entries in the list, pending or fired and kept.
int cobj_callback_count() REQUIRES(ctrl_run_mutex);
// The call object's non-persistent entries of that event name still pending:
// for a feature that must keep their number bounded.
int cobj_pending_callbacks(int call_object, const str& event) REQUIRES(ctrl_run_mutex);
