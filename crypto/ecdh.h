// Ephemeral elliptic-curve Diffie-Hellman by TLS named group (RFC 8422,
// RFC 7748): one key pair per handshake and the shared secret with the
// peer's public value, whatever the curve. Keys travel in their TLS form.
#pragma once
#include <cstdint>

#include "core/string/str.h"

// The NamedGroup code points of the supported_groups extension.
enum class ecdh_group : uint16_t { secp256r1 = 23, x25519 = 29 };

// secp256r1: 32-byte scalar and 65-byte uncompressed point; x25519: 32 bytes
// each.
struct ecdh_keypair {
    str private_key;
    str public_key;
};

// True for the code points above.
bool ecdh_group_supported(uint16_t code);
// A fresh key pair from the system's random source.
ecdh_keypair ecdh_generate(ecdh_group group);
// The premaster secret (RFC 8422 section 5.10: the x coordinate, or the
// X25519 output); empty when the peer's value is malformed, not on the curve
// or of low order.
str ecdh_shared_secret(ecdh_group group, const str& private_key, const str& peer_public);
