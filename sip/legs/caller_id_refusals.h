// Phones that take no caller-id update at all: a user agent that answered
// the body-less INFO of an update with "cannot take this" (405, 415, 488,
// 501) takes no INFO of a kind it does not know, in any call. Legs of the
// same domain to a peer of the same User-Agent are sent no update again, so
// the refusal is met once, not once a call; a peer names its User-Agent
// itself, so what one tenant's peers say never changes another's calls. Refusals a dialog's state explains (481, 491)
// say nothing of the phone's kind. Engine half, srv_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"

// Notes the refusal of a caller-id update by a peer of that User-Agent on a
// leg of the domain.
void note_caller_id_refusal(int domain, const str& user_agent, int status) REQUIRES(srv_run_mutex);
// Whether peers of that User-Agent refused an update on the domain's legs.
bool refuses_caller_id_updates(int domain, const str& user_agent) REQUIRES(srv_run_mutex);
// Forgets every noted user agent (tests, a new start).
void forget_caller_id_refusals() REQUIRES(srv_run_mutex);
