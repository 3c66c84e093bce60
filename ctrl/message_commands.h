// SIP requests outside a call that the control half has the engine send
// (instant messages and key updates to registered devices), the engine's
// receipt for each of them, and the MESSAGE requests the engine took in,
// routed by their content type to the feature that handles them.
#pragma once
#include <map>
#include <set>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"
#include "server/link_messages.h"

// SendMessage: a request of the method toward each destination (the key of
// a registration binding), with one Call-ID, content and extra headers.
void send_sip_message(const std::set<str>& destinations, const str& method, const str& from, const str& to,
                      const str& call_id, const str& content_type, const str& body,
                      const std::map<str, str>& headers);
str send_message_command(const std::set<str>& destinations, const str& method, const str& from, const str& to,
                         const str& call_id, const str& content_type, const str& body,
                         const std::map<str, str>& headers);

// The features a received message goes to; installed by the start-up
// wiring. A message whose feature is missing is dropped: nothing waits for
// it. registration is the "registrations" row the message came from, 0 for
// none.
struct instant_message_duties {
    void (*on_message_receipt)(const str& call_id) = nullptr;
    void (*handle_button_press)(int registration, const str& from, const str& to, const str& body) = nullptr;
    void (*im_soap_request)(int registration, const str& from, const str& to, const str& body) = nullptr;
    // Answers the SIP status of the delivery (200 once handed on).
    int (*deliver_message)(int registration, const str& from, const str& to, const str& content_type,
                           const str& body, const str& subject) = nullptr;
};
extern instant_message_duties instant_message_hooks;

// Message: a MESSAGE the engine took in. With a Transaction the request
// waits for the delivery's status, sent back as MessageResponse.
void soap_message(const instant_message_message& message) REQUIRES(ctrl_run_mutex);
// MessageReceipt: a response arrived for the message with that Call-ID.
void soap_message_receipt(const message_receipt_message& message) REQUIRES(ctrl_run_mutex);
