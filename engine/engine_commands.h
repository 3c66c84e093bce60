// The engine half's end of the internal message link: the control half's
// commands, read out of their envelopes on the SIP thread (which runs the
// engine's timers) as the link's queue is drained, and handed to their
// handlers by the table of kinds.
#pragma once
#include "runtime/sync/half_mutexes.h"
#include "server/link_messages.h"

// A command's handler, given the raw inner text of its element (the
// children, still escaped). Every handler runs with srv_run_mutex held.
using engine_command_handler = void (*)(const str& inner_text);
// A command's handler, given the command as the control half posted it.
using engine_command_taker = void (*)(const posted_message& command);

// The handler of a kind of the link's table: reads the text into the
// command that the typed handler takes and hands it over, unless the reader
// refused it (it has logged which field was missing).
template <auto handler>
void take_command(const str& inner_text) REQUIRES(srv_run_mutex)
{
    decltype(link_message_of(handler)) command;
    if (link_read(inner_text, command)) handler(command);
}

// The same handler for the posted command: it takes the struct as posted
// (another form of the element converted into the struct it takes).
template <auto handler>
void take_posted_command(const posted_message& posted) REQUIRES(srv_run_mutex)
{
    using command_type = decltype(link_message_of(handler));
    command_type scratch;
    if (const command_type* command = link_as(posted, scratch)) handler(*command);
}

// One kind of command: its element name without prefix, compared exactly
// (case included), and its handlers of the text and of the posted command;
// null while the part of the engine that handles it does not exist, and
// then skipped like an unknown kind. A posted command whose kind has a text
// handler but no taker (a test's stand-in) goes to it as its text.
struct engine_command {
    const char* name;
    engine_command_handler handler;
    engine_command_taker take = nullptr;
};

// The entry of a kind whose typed handler takes both forms.
template <auto handler>
constexpr engine_command command_entry(const char* name)
{
    return engine_command{name, take_command<handler>, take_posted_command<handler>};
}

// Every command the control half sends, in the order the dispatcher
// compares them. The handlers may be replaced (tests); the names not.
constexpr int engine_command_count = 51;
extern engine_command engine_commands[engine_command_count];

// Reads one command text: an envelope whose Body children are the commands
// (any prefix, or none, on every element; a Header or other child skipped;
// every Body, every command in document order). A text whose first element
// is no envelope is logged and dropped. True when a StartDialog was handled,
// after which the drain pauses.
bool morvek_soap_dispatch(const str& text) REQUIRES(srv_run_mutex);
// Hands one posted command to the handler of its element; true when it was
// a StartDialog that a handler took.
bool morvek_message_dispatch(const posted_message& command) REQUIRES(srv_run_mutex);
// The ReplicateDomains handler: rebuilds srv_domain_aliases and
// srv_domain_addresses from the domains (one without an ID skipped).
void soap_replicate_domains(const replicate_domains_command& command);
