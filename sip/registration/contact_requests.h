// Requests to registered contacts and from registered devices. Sending (a
// NOTIFY of one event, any other out-of-dialog request such as MESSAGE, and
// the routing along the binding's route set) is done by reg_in's members
// send_notify, send_request and set_request_route (reg_in.h), defined in
// contact_requests.cpp; here is the reverse look-up. Engine state:
// srv_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class sip_message;

// The registration key of the REGISTER binding (subscriptions do not count)
// from the request's transport and source address whose address of record
// has the user of the request's From. When several match, the ambiguity is
// logged and the one added last wins; empty when none does.
str find_registration_by_source(const sip_message& request) REQUIRES(srv_run_mutex);
