// The checks that end calls on the engine side without the control half
// asking: the media audit (no RTP for too long, or a hang-up tone heard),
// the maximum call duration and the drop of a call when the media CPU load
// is too high. Each sets the leg's Reason header and ends the leg through
// the call legs' hang-up (call_port_hooks.hangup). The audit and the
// duration limit run on the engine timer thread, the CPU drop on the RTP
// thread; srv_run_mutex held by all three.
#pragma once
#include "runtime/sync/half_mutexes.h"

// Timer callback of a port's rtp_timer: re-arms while media arrives within
// rtp_timeout, else hangs the leg up; also finishes a forced clean-up.
void media_audit(int slot) REQUIRES(srv_run_mutex);
// Timer callback of a port's duration_timer.
void max_duration_expired(int slot) REQUIRES(srv_run_mutex);
// Ends the sending call in the slot that the load check chose.
void drop_call_for_cpu(int slot, int usage, int threshold, int numcalls) REQUIRES(srv_run_mutex);
