// SIP requests outside a call that the control half has the engine send
// (instant messages and key updates to registered devices), and the
// engine's receipt for each of them.
#pragma once
#include <map>
#include <set>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// SendMessage: a request of the method toward each destination (the Call-ID
// of a registration), with its own Call-ID, content and extra headers.
void send_sip_message(const std::set<str>& destinations, const str& method, const str& from, const str& to,
                      const str& call_id, const str& content_type, const str& body,
                      const std::map<str, str>& headers);

// The call logic's receipt handler; installed by the start-up wiring. A
// receipt without one is dropped: nothing waits for it then.
struct message_receipt_duties {
    void (*on_message_receipt)(const str& call_id) = nullptr;
};
extern message_receipt_duties message_receipt_hooks;

// MessageReceipt: a response arrived for the message with that Call-ID.
void soap_message_receipt(const str& inner_text) REQUIRES(ctrl_run_mutex);
