// The peer's BYE on a call leg (leg_bye.cpp): answered, reported to the
// control half with the leg's session report, and, when the other leg of
// the call had stopped hearing media before the peer hung up, a report to
// the administrators.
#pragma once
#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"

class call_port;

// No media for longer than the first and shorter than the second: a user
// who hung up then probably did so because of the silence; after longer the
// other leg was simply on hold or silent.
constexpr int64_t silence_report_min_ms = 5000;
constexpr int64_t silence_report_max_ms = 300000;

// The administrators' report on a call whose other leg (the port in other)
// received no RTP for silent_ms: body and attachment. The SIP logs in the
// attachment hold no keys or credentials.
void silence_report(const call_port& port, const call_port& other, int64_t silent_ms, str& body, str& attachment)
    REQUIRES(srv_run_mutex);
