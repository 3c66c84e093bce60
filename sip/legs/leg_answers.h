// Responses of a call leg: every answer a leg gives its peer is built in
// leg_answers.cpp, from received_invite for the peer's INVITE and from
// received_request for any other request, with the leg's Contact,
// User-Agent and P-Asserted-Identity. The call_port members are declared on
// the port (media/ports/call_port.h); srv_run_mutex is held throughout.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class call_port;
class sip_message;

// Header values every answer to an INVITE announces.
extern const char* const leg_supported;
extern const char* const leg_allow;

// A reliable provisional response (RFC 3262) may be sent on this leg: the
// peer supports 100rel and the leg's trunk, if it has one that exists, does
// not forbid PRACK.
bool reliable_provisional_allowed(const call_port& port) REQUIRES(srv_run_mutex);
// Tells the failure counter that the source of the request authenticated,
// which forgets its earlier failures.
void report_authenticated_source(const sip_message& request);
