// The named-group front of X25519 and P-256 for the TLS key exchange.
#include "crypto/ecdh.h"

#include "core/text/random.h"
#include "crypto/p256.h"
#include "crypto/x25519.h"

bool ecdh_group_supported(uint16_t code)
{
    return code == uint16_t(ecdh_group::secp256r1) || code == uint16_t(ecdh_group::x25519);
}

ecdh_keypair ecdh_generate(ecdh_group group)
{
    ecdh_keypair pair;
    if (group == ecdh_group::x25519) {
        pair.private_key = random_bytes(x25519_key_length);
        pair.public_key = x25519_base(pair.private_key);
    } else {
        pair.private_key = p256_private_key();
        pair.public_key = p256_public_point(pair.private_key);
    }
    return pair;
}

str ecdh_shared_secret(ecdh_group group, const str& private_key, const str& peer_public)
{
    if (group == ecdh_group::x25519) return x25519_shared_secret(private_key, peer_public);
    return p256_shared_secret(private_key, peer_public);
}
