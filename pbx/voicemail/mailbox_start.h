// How a call enters a mailbox: a caller sent to leave a message, a call to
// an extension's fax number, the owner, a star code that plays one message,
// and the star codes that record the greeting, the name or a message to pass
// on. Each entry answers the call for the mailbox, picks the first state and
// plays it. A domain that hands its voicemail to an outside system gets the
// call redirected there. Also the Diversion value of a diverted call.
// Control half, under ctrl_run_mutex.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class mailbox;

void mailbox_start(mailbox& view, bool owner_access, int greeting) REQUIRES(ctrl_run_mutex);
void mailbox_start_fax(mailbox& view) REQUIRES(ctrl_run_mutex);
void mailbox_start_read(mailbox& view, const str& message_queue) REQUIRES(ctrl_run_mutex);
void mailbox_start_greeting(mailbox& view) REQUIRES(ctrl_run_mutex);
void mailbox_start_name_recording(mailbox& view) REQUIRES(ctrl_run_mutex);
void mailbox_start_record_message(mailbox& view) REQUIRES(ctrl_run_mutex);
// The call leaves the mailbox for the outside voicemail destination.
void mailbox_redirect_external(mailbox& view, const str& destination_template) REQUIRES(ctrl_run_mutex);

// The call's Diversion value on behalf of the account, with the reason
// ("user-busy", "no-answer", ...), stored in the call object's "diversion".
void cobj_set_diversion(int call_object, int account, const str& reason) REQUIRES(ctrl_run_mutex);
str diversion_value(int account, const str& reason) REQUIRES(ctrl_run_mutex);

// The entries the routing and the placed calls call: each builds the view
// over the call object (primary leg) for the one event.
void mailbox_start_call(int call_object, bool owner_access, int greeting) REQUIRES(ctrl_run_mutex);
void mailbox_start_fax_call(int call_object) REQUIRES(ctrl_run_mutex);
// A placed call about a new message, answered by the owner.
void mailbox_start_owner_call(int call_object, int owner) REQUIRES(ctrl_run_mutex);

// The "mailbox" call type's entries, each over the call object's view for
// the one event. A hang-up ends the mailbox's side first (the message kept
// or discarded), then the call.
void mailbox_timer_event(int call_object, int argument, const str& event, const str& data) REQUIRES(ctrl_run_mutex);
void mailbox_hangup_event(int call_object, int leg, int primary) REQUIRES(ctrl_run_mutex);
void mailbox_eof_event(int call_object) REQUIRES(ctrl_run_mutex);
void mailbox_dtmf_event(int call_object, int leg, const str& digits) REQUIRES(ctrl_run_mutex);

// Fills the "mailbox" call type with its entries (the call objects' events
// of its calls), at start-up.
void register_mailbox_call_type();
