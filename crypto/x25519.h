// X25519 (RFC 7748): Diffie-Hellman on Curve25519. x25519 is the bare
// function of the RFC; the TLS key exchange uses x25519_shared_secret, which
// refuses peers whose value gives the all-zero secret. Keys are 32 bytes.
#pragma once
#include "core/string/str.h"

constexpr int x25519_key_length = 32;

// The function X25519(k, u) over raw buffers: k is clamped and the top bit
// of u masked, as the RFC requires. Runs in time independent of both inputs.
void x25519_scalar_mult(unsigned char out[32], const unsigned char scalar[32],
                        const unsigned char u[32]);

// X25519(scalar, u) as 32 bytes (the all-zero value included); empty unless
// both inputs have 32 bytes.
str x25519(const str& scalar, const str& u);
// X25519(scalar, 9): the public key of a private key.
str x25519_base(const str& scalar);
// The shared secret with a peer's public key; empty when a length is wrong or
// the result is all zero (a low-order peer value, RFC 7748 section 6.1).
str x25519_shared_secret(const str& private_key, const str& peer_public);
