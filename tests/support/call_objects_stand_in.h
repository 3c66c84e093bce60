// A scripted stand-in for the control half's call objects and routing, for
// tests that place a whole call through a started vantrel: it admits calls
// from the extensions with their credentials, rings one callee address with
// a new outgoing leg, tells the caller it rings, connects the two legs when
// the callee answers, passes a refusal through, and hangs up the other leg
// when one ends. Deleted when the real call objects land.
#pragma once
#include "core/string/str.h"

// callee_host_port: where every call goes ("127.0.0.1:5070"), under the
// user part of the called address.
void install_call_objects_stand_in(const str& callee_host_port);
