// Requests phones put into the body of an as-feature-event SUBSCRIBE: set
// or clear a call forwarding, switch do-not-disturb, or log the user in or
// out of the call queues. The registrar hands every such body here, on the
// request and on each refresh; runs with ctrl_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"

class str;

// Applies the body's request to the account (the subscription's watcher):
// the first kind seen of forwarding, do-not-disturb and agent state, each
// change recorded in the extension log with the binding's address as client.
void feature_event_input(int account, int row, const str& body) REQUIRES(ctrl_run_mutex);
