// The registrar's answer to a REGISTER without Contact (RFC 3261 10.2.3): a
// query of the bindings of its address of record, answered once the request
// passed the same checks as every other REGISTER. Engine state:
// srv_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class sip_message;

// 200 listing every accepted REGISTER binding of the request's address of
// record, each Contact with the seconds it has left; nothing changes.
void send_binding_list(const sip_message& request) REQUIRES(srv_run_mutex);
