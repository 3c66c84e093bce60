// Retransmission over UDP and the transaction time-out of pending packets;
// both are timer callbacks on sip_thread_queue, run with srv_run_mutex held.
#pragma once
#include <cstdint>

#include "runtime/sync/half_mutexes.h"

class str;
class ip_port;
class transport_type;

// The retransmit_timer's action: repeats a UDP message at a growing interval,
// or moves the record on to its next direct target.
void resend_packet(int32_t number) REQUIRES(srv_run_mutex);
// The transaction_timer's action: a local 408 for an unanswered request, a
// hang-up for an unacknowledged INVITE response, then the record is erased.
void pending_packet_timeout(int32_t number) REQUIRES(srv_run_mutex);
// The record's destination refused it and no target is left: its
// transaction ends now as a transport error (RFC 3261 8.1.3.1, 17.1.1.2,
// 17.2.1) instead of being repeated into the refusal until its time-out.
// An open request fails to its owner with a local 503 and is erased (a
// CANCEL takes the INVITE it cancels along, sent the same way); an answer
// stops being repeated, ends the call leg of an unacknowledged INVITE
// answer as the time-out would, and only absorbs repeats from then on.
// Nothing is told twice: a call leg an earlier record of the same refusal
// ended hears of no later one. A settled record is left as it is.
void pending_packet_unreachable(int32_t number) REQUIRES(srv_run_mutex);

// What the time-out and the discovery path ask of the call legs and the
// trunks; set by their owners. Null: no such object, nothing to do.
struct retransmission_functions {
    // The call leg in the slot (0 to 511) has an answer time.
    bool (*call_answered)(int slot) = nullptr;
    // Gives up the slot of a call that was never answered.
    void (*drop_call_port)(int slot) = nullptr;
    // Ends the call leg in the slot with the reason.
    void (*hangup)(int slot, const str& reason) = nullptr;
    // Adds an address a trunk's discovery found to the trunk's trusted set.
    void (*add_to_trusted)(const str& trunk, const transport_type& transport, const ip_port& address) = nullptr;
    // Sets the state of the trunk of that name; false when there is none.
    bool (*set_trunk_state)(const str& trunk, int state) = nullptr;
};
extern retransmission_functions retransmission_hooks;

// The trunk state from which the trunk's refresh registers again.
constexpr int trunk_state_reregister = 4;
