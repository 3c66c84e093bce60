// StartDialog: the control half opens a new leg. The engine gives it a
// port, announces the port's slot with UpdateCID before anything else about
// the leg, prepares the port and then either calls out (an INVITE along the
// URI list) or, with a MediaDestination, sends an RTP stream to a fixed
// address through the multicast sockets (paging).
#pragma once
#include "runtime/sync/half_mutexes.h"
#include "server/link_messages.h"
#include "sip/message/from_to_spec.h"

void soap_start_dialog_set(const start_dialog_command& command) REQUIRES(srv_run_mutex);

// A party of a new dialog: display name and address only; tags and
// parameters of the given party are not taken over.
from_to_spec dialog_party(const from_to_spec& given);
// "Cannot allocate Call-ID %s" to the installation's log and the domain's.
void log_no_slot(const str& call_id, int domain);

