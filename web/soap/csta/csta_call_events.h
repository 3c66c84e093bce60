// CSTA call events: a leg of an extension changes its state (or goes), and
// the monitors of that extension's device are told ServiceInitiated,
// Originated, Delivered, Established, Held, ConnectionCleared or Diverted,
// every event of one call with the call object's id as callID. Installed as
// call_object_hooks.csta_leg_state_changed. Control half, ctrl_run_mutex
// held, inside the call logic.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// state empty: the leg's stored state; cause "redirected" for a leg a
// deflection ended. party is not read: the parties come from the leg.
void csta_leg_state_changed(int leg, const str& party, const str& state, const str& cause) REQUIRES(ctrl_run_mutex);

// What one event says of its call; the texts as they go into the event.
struct csta_call_facts {
    str device;
    str call_id;
    str calling;
    str called;
    // DivertedEvent: where the call went, and why.
    str new_destination;
    str cause;
};

// The event documents for one monitor. alerting: DeliveredEvent of the rung
// device ("alerting") or of the caller ("connected").
str csta_service_initiated_xml(int monitor, const csta_call_facts& facts);
str csta_originated_xml(int monitor, const csta_call_facts& facts);
str csta_delivered_xml(int monitor, const csta_call_facts& facts, bool alerting);
// listener: the inbound, callType and CMC elements follow (already made).
str csta_established_xml(int monitor, const csta_call_facts& facts, const str& listener);
str csta_connection_cleared_xml(int monitor, const csta_call_facts& facts);
str csta_held_xml(int monitor, const csta_call_facts& facts);
str csta_diverted_xml(int monitor, const csta_call_facts& facts);

// A From or To value as events name a party: the user part (as a telephone
// number of the domain) "@" host for a host of ours, else the bare user.
str csta_party_text(const str& name_addr) REQUIRES(ctrl_run_mutex);
