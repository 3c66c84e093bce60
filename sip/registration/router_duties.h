// What the SIP layers below the registrar ask of the trunks and the Lync
// presence clients: the intake's and the request router's identification of
// a trunk, the response router's hand-over of REGISTER answers, the sender's
// NTLM signature and a trunk's own SIP port. All run with srv_run_mutex
// held. The start-up wiring puts them into those boundaries beside the call
// legs' parts (sip/legs/leg_routes.h).
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class sip_message;

// The intake's question: the trunk a request belongs to, never by a domain
// name alone; empty for none.
str intake_trunk_of(const sip_message& request) REQUIRES(srv_run_mutex);
// The request router's: the trunk, and whether its source proved it (false
// for a match by domain alone).
str routed_trunk_of(const sip_message& request, bool& proven) REQUIRES(srv_run_mutex);

// The trunk whose REGISTER uses the Call-ID; empty for none.
str trunk_of_register_call_id(const str& call_id) REQUIRES(srv_run_mutex);
// Hands the answer of its REGISTER to the trunk of that name, if it exists.
void trunk_register_answer(const str& name, sip_message& response) REQUIRES(srv_run_mutex);
// The trunk's own SIP port; 0 for none or no trunk of that name.
int trunk_sip_port_of(const str& name) REQUIRES(srv_run_mutex);

// The Lync clients in key order: advances key to the client after it (the
// first for an empty key) and gives its REGISTER and presence SERVICE
// Call-IDs; false after the last.
bool next_lync_client(str& key, str& register_call_id, str& service_call_id) REQUIRES(srv_run_mutex);
bool lync_client_exists(const str& key) REQUIRES(srv_run_mutex);
// The client's NTLM signature on a message it sends.
void sign_for_lync_client(const str& key, sip_message& message) REQUIRES(srv_run_mutex);
// Answers of the client's REGISTER, and a failed SERVICE request.
void lync_register_answer(const str& key, sip_message& response) REQUIRES(srv_run_mutex);
void lync_client_fault(const str& key, sip_message& response) REQUIRES(srv_run_mutex);

// Challenges to the engine's own requests answered with the request's
// credentials, and a trunk's discovery filling its address lists: the
// boundaries of the transaction layer the trunks fill. Once, at start-up.
void register_trunk_discovery();
