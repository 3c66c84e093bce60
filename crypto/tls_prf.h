// The TLS 1.2 pseudo-random functions: the P_hash expansions (RFC 5246
// section 5) and the PRF over SHA-256 (or SHA-384 for the suites that name
// it). Used for master secrets, key blocks, Finished data and DTLS-SRTP
// keying material.
#pragma once
#include "core/string/str.h"

// Whole HMAC results until at least length bytes are there: a multiple of the
// digest size, possibly longer than length. Empty for a length of 0 or less.
str p_sha256(const str& secret, const str& seed, int length);
str p_sha384(const str& secret, const str& seed, int length);

// Exactly length bytes (empty for 0 or less). The label is the text without a
// terminating zero, such as "master secret".
str tls12_prf(const str& secret, const str& label, const str& seed, int length);
str tls12_prf_sha384(const str& secret, const str& label, const str& seed, int length);
