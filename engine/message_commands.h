// The engine's handler of SendMessage: the control half's instant messages
// (and other requests outside a dialog) go to the registered contacts it
// names. The receipts and received messages travel back as MessageReceipt
// and Message (engine_messages.h). Engine timer thread, inside the link's
// dispatch.
#pragma once
#include "runtime/sync/half_mutexes.h"
#include "server/link_messages.h"

// One request per named binding, all with the command's Call-ID; a binding
// the engine no longer has is logged at GENERAL level 8 and skipped.
void soap_send_message(const sip_message_command& command) REQUIRES(srv_run_mutex);
// MessageResponse: the call logic's answer (Code, Reason) to the received
// MESSAGE that waits under Transaction.
void soap_message_response(const held_message_response_command& command) REQUIRES(srv_run_mutex);
