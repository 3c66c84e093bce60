// The registrar's answers to a REGISTER or SUBSCRIBE: the control half's
// decision on a reported request (RegisterResponse) turned into a refusal or
// a 200, and the 200 itself, which the plain refresh sends without asking.
// The answer sets the binding's timer and so decides when it ends. Engine
// state: srv_run_mutex held.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct reg_in;
class sip_message;

// The control half's answer to the queued request of that CSeq: a status of
// 300 or more refuses it (403 and the other 4xx with "Retry-After: 3600") and
// the binding goes a second later; a lower one grants expires seconds and
// answers 200. A CSeq that matches no queued request is logged and changes
// nothing.
void register_response(reg_in& binding, uint32_t cseq, int status, const str& reason, int expires)
    REQUIRES(srv_run_mutex);

// The 200 for a request of the binding, granting the binding's expires (0:
// the binding goes at once, after this answer). A non-empty require becomes
// one more Require header.
void send_binding_ok(reg_in& binding, const sip_message& request, const str& require) REQUIRES(srv_run_mutex);
// What a granted binding holds from its 200 on, also one made again after a
// restart: its timer, which ends it after the seconds given (0: at once),
// its mark as answered, its entry among the answered bindings of its
// address of record while it lasts, and its source shielded from failures
// forged in its name.
void hold_granted_binding(reg_in& binding, int seconds) REQUIRES(srv_run_mutex);

// "eventlist" when the request subscribes to the dialog event and supports
// event lists (RFC 4662): its 200 must then require them; else empty.
str eventlist_require(const sip_message& request);
