// CSTA call control: on existing calls AnswerCall, ClearConnection,
// HoldCall, RetrieveCall, AlternateCall and ReconnectCall; new and moved
// calls MakeCall, ConsultationCall, DeflectCall and SingleStepTransferCall;
// TransferCall, GenerateDigits and DirectedPickupCall refused. A session
// acts only on connections of the devices it may act on (its own account,
// or its domain's for a domain administrator). Events follow from the leg
// state changes the call logic makes. Control half, ctrl_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct csta_request;

// The lowest leg of the call object whose id is call_id (exact text) that
// belongs to the account device_id names; 0 when there is none.
int csta_find_connection_leg(const str& call_id, const str& device_id) REQUIRES(ctrl_run_mutex);

// The last leg of the leg's call object other than the leg itself (the
// highest row id); 0 when the leg is alone.
int csta_remaining_leg(int leg) REQUIRES(ctrl_run_mutex);
// A single-step transfer: the remaining leg becomes the primary one, every
// other leg ends with 486, and the call is routed to the destination (a
// number of the transferring account's domain) on the remaining party's
// behalf.
void csta_route_remaining(int leg, int remaining, const str& destination) REQUIRES(ctrl_run_mutex);

void csta_answer_call(csta_request& request) REQUIRES(ctrl_run_mutex);
void csta_clear_connection(csta_request& request) REQUIRES(ctrl_run_mutex);
void csta_hold_call(csta_request& request) REQUIRES(ctrl_run_mutex);
void csta_retrieve_call(csta_request& request) REQUIRES(ctrl_run_mutex);
void csta_alternate_call(csta_request& request) REQUIRES(ctrl_run_mutex);
void csta_reconnect_call(csta_request& request) REQUIRES(ctrl_run_mutex);

void csta_make_call(csta_request& request) REQUIRES(ctrl_run_mutex);
void csta_consultation_call(csta_request& request) REQUIRES(ctrl_run_mutex);
void csta_deflect_call(csta_request& request) REQUIRES(ctrl_run_mutex);
void csta_single_step_transfer_call(csta_request& request) REQUIRES(ctrl_run_mutex);
void csta_transfer_call(csta_request& request) REQUIRES(ctrl_run_mutex);
void csta_generate_digits(csta_request& request) REQUIRES(ctrl_run_mutex);
void csta_directed_pickup_call(csta_request& request) REQUIRES(ctrl_run_mutex);

str csta_make_call_response(const str& call_id, const str& device);
str csta_consultation_call_response(const str& call_id, const str& device);
