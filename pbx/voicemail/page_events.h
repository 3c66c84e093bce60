// What drives a page once it has started: the answers and failures of the
// member calls, the ends of the tones and play lists, the hang-ups and the
// member waits and duration limit. Each entry of the "hoot" call type builds
// the page's view for the one event and writes it back. A page takes no keys
// and plays no hold music. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class hoot;
struct dialog_response_input;

void hoot_ringing(hoot& view) REQUIRES(ctrl_run_mutex);
void hoot_answered(hoot& view, const dialog_response_input& response) REQUIRES(ctrl_run_mutex);
void hoot_failed(hoot& view, const dialog_response_input& response) REQUIRES(ctrl_run_mutex);
// The end of a play list on the caller's leg, and on a member's.
void hoot_eof(hoot& view) REQUIRES(ctrl_run_mutex);
void hoot_member_eof(hoot& view, int leg) REQUIRES(ctrl_run_mutex);
void hoot_hangup(hoot& view, int leg, int own_leg) REQUIRES(ctrl_run_mutex);
void hoot_timeout(hoot& view, int leg, const str& name, const str& data) REQUIRES(ctrl_run_mutex);
// Every answered member hears the caller.
void hoot_add_media_destinations(hoot& view) REQUIRES(ctrl_run_mutex);
// Member calls not yet answered end: the page they were rung for is over.
void hoot_drop_ringing_members(hoot& view) REQUIRES(ctrl_run_mutex);

// The entries of the "hoot" call type.
void hoot_ringing_event(int call_object, const dialog_response_input& response) REQUIRES(ctrl_run_mutex);
// Always false: a member's answer joins it to the page and no one else.
bool hoot_answered_event(int call_object, const dialog_response_input& response) REQUIRES(ctrl_run_mutex);
void hoot_failed_event(int call_object, int code, const dialog_response_input& response) REQUIRES(ctrl_run_mutex);
void hoot_eof_event(int call_object) REQUIRES(ctrl_run_mutex);
void hoot_leg_eof_event(int call_object, int leg, const str& call_id) REQUIRES(ctrl_run_mutex);
void hoot_hangup_event(int call_object, int leg, int primary) REQUIRES(ctrl_run_mutex);
void hoot_timer_event(int call_object, int argument, const str& event, const str& data) REQUIRES(ctrl_run_mutex);
// Hold and resume change nothing on a page.
bool hoot_hold_event(int call_object, bool primary_holds) REQUIRES(ctrl_run_mutex);
