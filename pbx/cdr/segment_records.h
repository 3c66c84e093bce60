// Segment records: when the phase accounting ends a segment of a call, one
// "cdri" row (the rows queue and IVR reports read), the CRM report, the
// domain's call action URL for an outside call placed by one of its
// accounts, and fresh segment columns for the next segment. Also the time
// of an extension's latest activity ("lastcall"). ctrl_run_mutex held.
#pragma once
#include <cstdint>

#include "runtime/sync/half_mutexes.h"

class str;

// The phase accounting's hook when a segment ends (stage set to empty).
void add_cdri_record(int call_object) REQUIRES(ctrl_run_mutex);
// A segment starts (final false: talk time "0") or ends (final: the talk
// milliseconds of the segment), reported to the CRM link.
void report_segment_to_crm(int call_object, bool final) REQUIRES(ctrl_run_mutex);
// The extension's "lastcall" moves to now; its row file is written only
// when the value on file is empty or more than an hour old.
void update_lastcall(int account) REQUIRES(ctrl_run_mutex);

// Milliseconds an agent was idle before a call delivered at the time
// (wall clock, ms since 1970): from the end of the agent's newest answered
// extension call record; empty when none, or when it is not below the
// domain's "max_idle" (12 hours when unset).
str agent_idle_time(int domain, int agent, uint64_t delivered_ms) REQUIRES(ctrl_run_mutex);
