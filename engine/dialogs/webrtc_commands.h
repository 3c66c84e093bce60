// The engine's handler of DtlsOutput: the control half runs the DTLS-SRTP
// handshake of a browser call and hands the engine each record to send on
// the call's media port, then the keys the handshake exported. Engine timer
// thread, inside the link's dispatch.
#pragma once
#include "runtime/sync/half_mutexes.h"
#include "server/link_messages.h"

// "send": the record goes out on the port's RTP socket of the family of the
// source whose ICE check proved itself, to that socket's current
// destination. "keys": the port protects its RTP with them (our end's keys
// for sending). Any other type, or a Call-Id that names no port, is ignored.
void soap_wrtc_dtls_output(const dtls_output_command& command) REQUIRES(srv_run_mutex);
