// Delivery of the instant messages that phones send: a MESSAGE the engine
// took in goes to every registration of the account its To names. The
// sender is the account of the registration the message came from; the
// From a phone writes is its own claim and names nobody. Control half,
// under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

// registration is the "registrations" row the message came from (0: none,
// and the message is dropped). Answers the SIP status the sender gets: 200
// once handed on to the receiver's registrations, 202 when kept for an
// extension without a registration until it registers, 403 without a
// sender's registration (whatever the To names, so nobody learns which
// accounts exist), 403 too for a To of another domain than the sender's
// (whatever account it names), 404 for a number that is no account, 480 for another
// account without a registration (or a full store), 503 when the queue of
// the delivery control has no room for the sender's or the domain's
// messages. A message not handed on is logged.
int deliver_received_message(int registration, const str& from, const str& to, const str& content_type,
                             const str& body, const str& subject) REQUIRES(ctrl_run_mutex);
