// The engine's key of a dialog in commands: a CallID element holds either
// the decimal slot number (0 to 511) of the dialog's media port or the
// port's SIP Call-ID; lookup_index turns either into the slot.
#pragma once
#include "runtime/sync/half_mutexes.h"
#include "sip/transport/call_leg_slots.h"

class str;

// What the keys ask of the media ports, registered by them
// (register_call_id_keys of media/ports/call_ports.h): the slot they keep
// under a SIP Call-ID, or -1 when none does. While it is empty, only slot
// numbers select a port.
struct dialog_key_duties {
    int (*slot_of_call_id)(const str& call_id) = nullptr;
};
extern dialog_key_duties dialog_key_hooks;

// The slot of a CallID text: a known Call-ID gives its slot (so a numeric
// Call-ID resolves as a Call-ID), else a decimal number (blanks around it,
// an optional "-") gives its value. A value outside 0 to 511, or a text that
// is neither, is logged (SIP, level 3) and gives -1. The slot need not be in
// use.
int lookup_index(const str& call_id) REQUIRES(srv_run_mutex);
// The slot of a CallID text that comes with its proof, the SIP Call-ID of
// the leg the control half means: a slot is handed out again as calls end,
// and a command that crossed the leg's end, or a page left open, must not
// reach the call that took the slot next. The slot (by number, else by
// Call-ID) must hold a leg of that Call-ID; otherwise the command is logged
// and gives -1, with taken set when the slot holds another call. An empty
// proof asks for none (a key that names no leg yet).
int lookup_proven_index(const str& call_id, const str& proof, bool* taken = nullptr) REQUIRES(srv_run_mutex);
