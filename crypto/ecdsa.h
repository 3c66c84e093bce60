// ECDSA over P-256 (FIPS 186-4, SEC 1): signature checks for certificates
// and for the ServerKeyExchange and CertificateVerify of peers with ECDSA
// certificates, and deterministic signing (RFC 6979). Signatures are DER
// SEQUENCE { INTEGER r, INTEGER s }, as X.509 and TLS carry them.
#pragma once
#include "core/string/str.h"

// True when der_signature is a strict DER signature with r and s in
// [1, n - 1] made over digest by the key of public_point (65-byte
// uncompressed point, checked to lie on the curve). A digest longer than
// 32 bytes counts by its leftmost 32 (SHA-384 and SHA-512 digests); an empty
// digest never verifies. Both s and n - s are valid, as ECDSA defines.
bool ecdsa_p256_verify(const str& public_point, const str& digest, const str& der_signature);

// The DER signature of digest by a 32-byte private key in [1, n - 1], with
// the nonce derived as RFC 6979 section 3.2 describes. The HMAC's hash is
// told by the digest's length: 20 bytes SHA-1, 48 SHA-384, 64 SHA-512, any
// other SHA-256. Empty for an invalid key or an empty digest. Time does not
// depend on the key or the nonce.
str ecdsa_p256_sign(const str& private_key, const str& digest);
