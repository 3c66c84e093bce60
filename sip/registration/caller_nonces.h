// The nonces of the Digest challenges given to callers, kept by realm, user
// and the caller's address rather than by call leg: a challenged INVITE holds
// no call leg, so the INVITE that answers the challenge finds its nonce here.
// Keeping them per address as well means that a stranger who names an
// account in his own INVITEs fills only his own sets, never the one of the
// account's phone. srv_run_mutex held.
#pragma once
#include "runtime/sync/half_mutexes.h"
#include "sip/registration/digest_challenge.h"

class str;
class ip_port;

// Distinct realm, user and address triples kept at once. Callers choose the
// user and the address, so the table is bounded: a new triple beyond it drops
// the one used longest ago, among those of addresses that hold no live
// registration while there are any, so that a flood from many addresses
// does not drop the nonces a registered phone is about to answer.
constexpr int max_caller_nonce_holders = 1024;

// The nonce set of one realm and user at the source's address, made empty
// on first use.
nonce_set& caller_nonces(const str& realm, const str& user, const ip_port& source) REQUIRES(srv_run_mutex);
// Triples kept.
int caller_nonce_holders() REQUIRES(srv_run_mutex);
// Forgets every nonce; for tests.
void clear_caller_nonces() REQUIRES(srv_run_mutex);
