// The control half's end of the internal message link: the builders of the
// administration commands it sends the engine, and the dispatch of the
// engine's events and questions to their handlers by the table of kinds.
#pragma once
#include "runtime/sync/half_mutexes.h"
#include "server/link_messages.h"

class str;

// An engine message's handler, given the raw inner text of its element (the
// children, still escaped). Every handler runs with ctrl_run_mutex held.
using engine_message_handler = void (*)(const str& inner_text);
// An engine message's handler, given the message as the engine posted it.
using engine_message_taker = void (*)(const posted_message& message);

// The text handler of a typed handler: reads the text into the message it
// takes and hands it over, unless the reader refused it (logged).
template <auto handler>
void take_message_text(const str& inner_text) REQUIRES(ctrl_run_mutex)
{
    decltype(link_message_of(handler)) message;
    if (link_read(inner_text, message)) handler(message);
}

// The same handler for the posted message: it takes the struct as posted.
template <auto handler>
void take_posted_message(const posted_message& posted) REQUIRES(ctrl_run_mutex)
{
    using message_type = decltype(link_message_of(handler));
    message_type scratch;
    if (const message_type* message = link_as(posted, scratch)) handler(*message);
}

// One kind of engine message: its element name without prefix, compared
// exactly (case included), and its handlers of the text and of the posted
// message; null while the control part that takes it does not exist, and
// then skipped like an unknown kind. A posted message whose kind has a text
// handler but no taker (a test's stand-in) goes to it as its text.
struct engine_message_kind {
    const char* name;
    engine_message_handler handler;
    engine_message_taker take = nullptr;
};

// The entry of a kind whose typed handler takes both forms.
template <auto handler>
constexpr engine_message_kind message_entry(const char* name)
{
    return engine_message_kind{name, take_message_text<handler>, take_posted_message<handler>};
}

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
// Hands one posted engine message to the handler of its element.
void vantrel_message_dispatch(const posted_message& message) REQUIRES(ctrl_run_mutex);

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
