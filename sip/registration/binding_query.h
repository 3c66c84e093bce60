// The registrar's answer to a REGISTER without Contact (RFC 3261 10.2.3): a
// query of the bindings of its address of record, answered once the request
// passed the same checks as every other REGISTER. Engine state:
// srv_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class sip_message;

// 200 listing every accepted REGISTER binding of the request's address of
// record, each Contact with the seconds it has left; nothing changes.
void send_binding_list(const sip_message& request) REQUIRES(srv_run_mutex);
// Appends to a registrar's 200 the contact of every accepted REGISTER
// binding of the address of record (RFC 3261 10.3 step 8), each with the
// seconds it has left, but that of skip_key, whose contacts the answer
// states itself. Found through the index by address of record, so the cost
// is that of the address's own bindings.
void add_bound_contacts(sip_message& answer, const str& aor, const str& skip_key) REQUIRES(srv_run_mutex);
