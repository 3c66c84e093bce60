// Which call leg a message of the transaction layer belongs to. A message
// names its leg by slot, and slots are handed out again as calls end: a
// record, a timer or a late answer that outlives its leg would otherwise
// reach the call that took the slot next. Every path of this layer from a
// message to its leg (answers, time-outs, refusals, challenges, sending)
// asks here first. srv_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class sip_message;
class str;

// Whose message it is, which decides where our tag stands in it.
enum class leg_message {
    // A request the leg sent or an answer it gave the peer.
    sent,
    // An answer to a request the leg sent, received or made up here.
    answer_to_sent,
};

// The message's slot while that slot still holds the leg the message was
// made for (the same Call-ID and our tag of its dialog); -1 for a message of
// no leg and for a leg that has gone. Without the legs' look-up (a test of
// this layer alone) the slot is taken as named.
int proven_leg_slot(const sip_message& message, leg_message whose) REQUIRES(srv_run_mutex);
// The message names a slot, and that slot no longer holds its leg.
bool leg_has_gone(const sip_message& message, leg_message whose) REQUIRES(srv_run_mutex);
// The same proof for a command of the control half, which knows a leg by
// its slot and its SIP Call-ID: the slot holds a leg of that Call-ID. A slot
// that holds nothing, or the leg of another call, fails. Without the legs'
// look-up (a test of this layer alone) only the slot is checked.
bool slot_holds_call(int slot, const str& call_id) REQUIRES(srv_run_mutex);
// The slot holds a leg of any call (false without the legs' look-up).
bool slot_holds_a_leg(int slot) REQUIRES(srv_run_mutex);
