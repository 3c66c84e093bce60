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

// Fills the "hoot" call type with its entries (the call objects' events
// of its calls), at start-up. A member's answer joins it to the page and no
// one else, and is never handed on.
void register_hoot_call_type();
