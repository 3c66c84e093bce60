// CSTA message waiting, do not disturb and forwarding of an extension:
// Get/SetMessageWaitingIndicator, Get/SetDoNotDisturb, Get/SetForwarding.
// Changes go through set_extension_value, whose side effects tell phones,
// watchers and monitors. Control half, ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct account_requester;
struct csta_request;

void csta_get_mwi(csta_request& request) REQUIRES(ctrl_run_mutex);
void csta_set_mwi(csta_request& request) REQUIRES(ctrl_run_mutex);
void csta_get_dnd(csta_request& request) REQUIRES(ctrl_run_mutex);
void csta_set_dnd(csta_request& request) REQUIRES(ctrl_run_mutex);
void csta_get_forwarding(csta_request& request) REQUIRES(ctrl_run_mutex);
void csta_set_forwarding(csta_request& request) REQUIRES(ctrl_run_mutex);

// Whether the type names a forwarding this system keeps: forwardImmediate,
// forwardBusy or forwardNoAns.
bool csta_forwarding_type(const str& type);
// Sets (with its target, and for no answer the ring count) or clears the
// account's forwarding of that type, with the line of its extension log.
void csta_apply_forwarding(int account, const account_requester& who, const str& type, bool on, const str& target,
                           const str& ring_count) REQUIRES(ctrl_run_mutex);

// Rings reported for a no-answer time: seconds / 6 + 1, 1 for text that is
// no positive number.
int csta_ring_count(const str& seconds);
// Seconds stored for a requested ring count: count × 6, the count read as a
// decimal (0 without digits) and kept within what the column can mean.
int csta_ring_seconds(const str& ring_count);
