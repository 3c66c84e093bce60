// MESSAGE requests waiting for the control half's word on their delivery:
// it alone knows whether the number is an account and whether that account
// has a registration to take the message. Each waits under a number that
// the Message report carries and MessageResponse names. Engine state:
// srv_run_mutex held.
#pragma once
#include <cstdint>

#include "runtime/sync/half_mutexes.h"

class sip_message;
class str;

// At most this many wait at once: a sender that floods cannot grow the
// table; past it a MESSAGE is refused 503 at once.
constexpr int max_held_messages = 256;
// A MESSAGE the control half has not answered within this time gets 500,
// well before the sender's transaction times out (64 * T1).
constexpr int held_message_seconds = 8;

// Holds the request and gives its number; 0 when the request is a repeat of
// one held already (nothing more to do) or the table is full (answered 503
// here).
uint32_t hold_message(const sip_message& request) REQUIRES(srv_run_mutex);
// True when the request is a retransmission of one that waits (the same
// server transaction): the router absorbs it before any check, since its
// Digest answer, checked again with a nonce count that did not grow, would
// be taken for a replay and counted as a wrong password.
bool holds_message(const sip_message& request) REQUIRES(srv_run_mutex);
// Answers the held request of that number with the status and ends its wait;
// an unknown number (answered already, or timed out) changes nothing.
void answer_held_message(uint32_t number, int status, const str& reason) REQUIRES(srv_run_mutex);
// How many wait; for tests.
int held_message_count() REQUIRES(srv_run_mutex);
