// Set-up and clearing of a media port (call_port::init, call_port::clear),
// and what the control half's commands set while the leg lives: conference
// membership, the media audit period, the call duration limit and the SRTP
// profile. srv_run_mutex held throughout.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class call_port;

// The shortest media audit period: a shorter setting would end calls whose
// peers pause their RTP for a moment.
constexpr int min_audit_seconds = 10;

// Arms the media audit to run every that many seconds (0 or below: at
// once); re-arming replaces the pending expiry.
void set_rtp_timeout(call_port& port, int seconds) REQUIRES(srv_run_mutex);
// Arms the duration limit; 0 or below leaves the timer as it is.
void set_max_call_duration(call_port& port, int seconds) REQUIRES(srv_run_mutex);
