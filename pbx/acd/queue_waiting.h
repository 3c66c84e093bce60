// Waiting in a queue: music on hold with announcements between (the
// caller's position, the queue's recordings in turn, a plea to hold), the
// five timers of a queue call ("wait", "mute", "prompt", "user",
// "next_stage"), the caller's menu keys, the hand-over of the call to
// another destination, and the entries of the "acd" call type that these
// events reach. Runs with ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class acd;

// The seconds of music between two announcements (first) and before the
// first one (second), from "gap_time": "A" or "A B"; A is 30 when not
// positive, B is A / 2 when missing or 0, then 15 when that is 0.
struct acd_gap_seconds {
    int between = 30;
    int first = 15;
};
acd_gap_seconds acd_gap_time(const str& gap_time);

// The music level under an announcement, in 1/65536 of full level:
// "muting" percent, 8192 when empty.
int acd_muting_level(const str& muting);

// The next announcement, chosen from what the caller heard last ("i1": the
// recording number and the position announced), the position now (-1 when
// positions are not announced) and the queue's nine recordings; the prompt
// list is empty when there is nothing to say.
struct acd_announcement {
    str progress;  // the new "i1"
    str prompts;   // the new "i2"
};
acd_announcement acd_choose_announcement(const str& progress, int position, const str (&recordings)[9]);

// The end of a prompt on the caller's leg, by the call's state.
void acd_eof(acd& view) REQUIRES(ctrl_run_mutex);
// The caller joins the waiting calls: music at full level, the first
// announcement timer, the state "waiting" and its welcome notice.
void acd_enter_queue(acd& view) REQUIRES(ctrl_run_mutex);
// A timer of the call expired; unknown names do nothing.
void acd_timeout(acd& view, const str& name, const str& data) REQUIRES(ctrl_run_mutex);
// The calls of the queue ahead of this one: waiting, in "next" or "init",
// entered strictly earlier.
int acd_queue_position(const acd& view) REQUIRES(ctrl_run_mutex);
// Keys of the caller's leg.
void acd_dtmf(acd& view, const str& digits, int leg) REQUIRES(ctrl_run_mutex);
// Hands the call to the destination as a call from the queue with the
// result code; the view lets go of the call (nothing for an empty
// destination).
void acd_redirect(acd& view, const str& destination, const str& code) REQUIRES(ctrl_run_mutex);
// The queue's music source: its "moh" row when that belongs to the call's
// domain or to all, else the domain's.
str acd_moh_source(const acd& view) REQUIRES(ctrl_run_mutex);
// The call counts as connected from entering the queue on ("contyp" "ivr").
void acd_mark_ivr_connected(const acd& view) REQUIRES(ctrl_run_mutex);
// Whether hold is passed on (the call is connected to an agent).
bool acd_hold(acd& view) REQUIRES(ctrl_run_mutex);
