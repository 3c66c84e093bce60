// The nonces of the Digest challenges given to callers, kept by realm, user
// and the caller's address rather than by call leg: a challenged INVITE holds
// no call leg, so the INVITE that answers the challenge finds its nonce here.
// Keeping them per address as well means that a stranger who names an
// account in his own INVITEs fills only his own sets, never the one of the
// account's phone. srv_run_mutex held.
#pragma once
#include <cstdint>

#include "runtime/sync/half_mutexes.h"
#include "sip/registration/digest_challenge.h"

class str;
class ip_port;

// Distinct realm, user and address triples kept at once. Callers choose the
// user and the address, so the table is bounded: a new triple beyond it drops
// the one used longest ago, among those of addresses that hold no live
// registration while there are any, so that a flood from many addresses
// does not drop the nonces a registered phone is about to answer. A large
// exchange has some ten thousand phones, each calling under one or two
// accounts from its own address; this keeps all of their sets with room
// for the strangers' sets that a flood makes between two of their calls.
constexpr int max_caller_nonce_holders = 16384;
// Nonces kept in all the sets together. A set may hold up to
// max_outstanding_nonces, so without this the holders above could keep some
// half a gigabyte for a stranger who never answers; a phone that answers its
// challenges holds one or two. Beyond it the sets are dropped in the same
// order as beyond the holders' bound (some 130 bytes a nonce: about 8 MB).
constexpr int64_t max_caller_nonces = 65536;

// The nonce set of one realm and user at the source's address, made empty
// on first use. The set is the one used last from then on; it is only
// valid until the next call here.
nonce_set& caller_nonces(const str& realm, const str& user, const ip_port& source) REQUIRES(srv_run_mutex);
// The registrar's word that the first registration from the source began,
// or its last ended: the sets last used from there are dropped last, or
// again in their turn.
void caller_nonces_source_registered(const ip_port& source, bool registered) REQUIRES(srv_run_mutex);
// Triples kept.
int caller_nonce_holders() REQUIRES(srv_run_mutex);
// Nonces kept in all the sets.
int64_t caller_nonces_kept() REQUIRES(srv_run_mutex);
// Forgets every nonce; for tests.
void clear_caller_nonces() REQUIRES(srv_run_mutex);
