// State codes and the end of a call leg (leg_state.cpp): the SIP status the
// control half gives a leg, hang-up whoever asks for it, the CANCEL of an
// outgoing INVITE, and giving up a leg whose answer was never acknowledged.
#pragma once
#include "runtime/sync/half_mutexes.h"

class str;

// A state code above this means "completed elsewhere": the code less this,
// and a CANCEL that says why.
constexpr int completed_elsewhere_offset = 1000;
// Seconds after a second hang-up until a stuck leg is erased.
constexpr int forced_cleanup_seconds = 30;
// Seconds after a hang-up until the media audit looks at the port again.
constexpr int hangup_audit_seconds = 8;

// Gives up the leg in the slot (0 to 511, others ignored) after its final
// answer was never acknowledged: DialogHangup "timeout", then the port is
// erased. No SIP message is sent.
void drop_call_port(int slot) REQUIRES(srv_run_mutex);
