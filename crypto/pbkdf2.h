// PBKDF2 (RFC 8018 section 5.2) over HMAC-SHA256: a key made from a
// passphrase and a salt, slowed by the iteration count so that every guess
// at the passphrase costs as much as the making. Used for the keys of the
// configuration and domain archives.
#pragma once
#include "core/string/str.h"

// Exactly length bytes; empty for a length, or an iteration count, of 0 or
// less.
str pbkdf2_hmac_sha256(const str& passphrase, const str& salt, int iterations, int length);
