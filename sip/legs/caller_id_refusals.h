// Phones that take no caller-id update at all: a user agent that answered
// the body-less INFO of an update with "cannot take this" (405, 415, 488,
// 501) takes no INFO of a kind it does not know, in any call. Legs to a
// peer of the same User-Agent are sent no update again, so the refusal is
// met once, not once a call. Refusals a dialog's state explains (481, 491)
// say nothing of the phone's kind. Engine half, srv_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"

// Notes the refusal of a caller-id update by a peer of that User-Agent.
void note_caller_id_refusal(const str& user_agent, int status) REQUIRES(srv_run_mutex);
// Whether peers of that User-Agent refused an update before.
bool refuses_caller_id_updates(const str& user_agent) REQUIRES(srv_run_mutex);
// Forgets every noted user agent (tests, a new start).
void forget_caller_id_refusals() REQUIRES(srv_run_mutex);
