// The control half's end of the internal message link: the builders of the
// administration commands it sends the engine, and the dispatch of the
// engine's events and questions to their handlers by the table of kinds.
#pragma once
#include "runtime/sync/half_mutexes.h"

class str;

// An engine message's handler, given the raw inner text of its element (the
// children, still escaped). Every handler runs with ctrl_run_mutex held.
using engine_message_handler = void (*)(const str& inner_text);

// One kind of engine message: its element name without prefix, compared
// exactly (case included), and its handler; null while the control part
// that takes it does not exist, and then skipped like an unknown kind.
struct engine_message_kind {
    const char* name;
    engine_message_handler handler;
};

// Every engine message the control half takes, in the order the dispatcher
// compares them. The handlers may be replaced (tests); the names not.
constexpr int engine_message_count = 31;
extern engine_message_kind engine_messages[engine_message_count];

// One engine message text taken off the control queue: an envelope whose
// Body children are the messages (any prefix, or none; other children of
// the envelope skipped; every Body, every message in document order). A
// text whose first element is no envelope is logged with that element's
// name and dropped.
void vantrel_soap_dispatch(const str& text) REQUIRES(ctrl_run_mutex);

// The builders of the administration commands. Each is false when the
// engine's queue refused the command (the queue has logged it).
// One Setting with the name and value, escaped.
bool send_setting(const str& name, const str& value);
// Reset: the engine drops every call, binding, connection, conference,
// pending request and trunk.
bool send_reset();
// Every row of "domains" in ascending id with the names of its
// "domain_alias" rows.
bool send_replicate_domains() REQUIRES(ctrl_run_mutex);
