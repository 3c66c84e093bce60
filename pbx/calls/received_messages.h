// Delivery of the instant messages that phones send: a MESSAGE the engine
// took in goes to every registration of the account its To names. The
// sender is the account of the registration the message came from; the
// From a phone writes is its own claim and names nobody. Control half,
// under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// registration is the "registrations" row the message came from (0: none,
// and the message is dropped). Answers the number of registrations
// addressed, 0 when the message was dropped.
int deliver_received_message(int registration, const str& from, const str& to, const str& content_type,
                             const str& body, const str& subject) REQUIRES(ctrl_run_mutex);
