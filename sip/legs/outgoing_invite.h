// The leg's own INVITE: the ring limit of a call the engine makes. The
// INVITE itself, the trunk binding and the Contact are call_port members
// (outgoing_invite.cpp).
#pragma once
#include <cstdint>

// The ring timer's expiry: the leg in the slot rang longer than the setting
// max_ring_duration allows and is hung up with "timeout". Runs on the
// engine timer thread with srv_run_mutex held.
void max_ring_timeout(int32_t slot);
