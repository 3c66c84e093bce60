// Pass-through streams: the further media streams of a call (video, for
// instance) that are relayed unchanged from one leg to the other. A stream
// first sends where the SDP says, then wherever it is heard from after a
// pause (symmetric behaviour). srv_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "media/ports/call_port.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/ip_port.h"
#include "runtime/sync/half_mutexes.h"

// A source must be quiet this long before another address takes the stream
// over, so two sources sending at once cannot toss it back and forth.
constexpr int passthrough_switch_ms = 100;

// Without force an already set destination stays: later SDP does not
// override an address learned from the stream itself.
void set_passthrough_destination(call_port::transparent_port& stream, const ip_port& address, bool force);
// A packet from source has just come on the stream's socket.
void passthrough_source_seen(call_port::transparent_port& stream, const ip_port& source);
// Relays a datagram that came on the port's stream with that key: counts it,
// learns its source and sends it unchanged from the same stream of every
// destination port that still holds the call it was connected to.
void relay_passthrough(call_port& port, int key, const str& datagram, const ip_port& source,
                       const rtimestamp& arrival) REQUIRES(srv_run_mutex);
