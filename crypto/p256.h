// The curve secp256r1 (P-256) for ECDH in TLS (RFC 8422): private keys are
// 32-byte big-endian scalars, public keys 65-byte uncompressed points
// (04 || x || y). Also reads and writes the SubjectPublicKeyInfo of a P-256
// key, as certificates carry it.
#pragma once
#include "core/string/str.h"

constexpr int p256_private_key_length = 32;
constexpr int p256_point_length = 65;

// A new private key, uniform in [1, n - 1], from the system's random source.
str p256_private_key();
// The public point of a private key; empty unless the key is 32 bytes with a
// value in [1, n - 1]. Time does not depend on the key.
str p256_public_point(const str& private_key);
// True for a 65-byte uncompressed point with both coordinates below p that
// lies on the curve. Every point read from a peer is checked so.
bool p256_point_valid(const str& point);
// The x coordinate of private_key times the peer's point, 32 bytes: the
// premaster secret of ECDHE. Empty for an invalid point or private key.
str p256_shared_secret(const str& private_key, const str& peer_point);

// The 65-byte point of a DER SubjectPublicKeyInfo with algorithm
// id-ecPublicKey and curve prime256v1; empty for any other key, any other
// encoding, or a point not on the curve.
str p256_point_from_spki(const str& spki);
// The DER SubjectPublicKeyInfo of a 65-byte point; empty for another length.
str p256_spki(const str& point);
