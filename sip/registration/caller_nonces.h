// The nonces of the Digest challenges given to callers, kept by realm and
// user rather than by call leg: a challenged INVITE holds no call leg, so
// the INVITE that answers the challenge finds its nonce here. srv_run_mutex
// held.
#pragma once
#include "runtime/sync/half_mutexes.h"
#include "sip/registration/digest_challenge.h"

class str;

// Distinct realm and user pairs kept at once. Callers choose the user, so
// the table is bounded: a new pair beyond it drops the pair used longest ago.
constexpr int max_caller_nonce_holders = 1024;

// The nonce set of one realm and user, made empty on first use.
nonce_set& caller_nonces(const str& realm, const str& user) REQUIRES(srv_run_mutex);
// Forgets every nonce; for tests.
void clear_caller_nonces() REQUIRES(srv_run_mutex);
