// The "$6$" password hash of the SHA-crypt scheme (Unix crypt with SHA-512):
// salted, iterated SHA-512 written as "$6$[rounds=N$]salt$digest".
#pragma once
#include "core/string/str.h"

// Longest key accepted: the scheme hashes the key K times over (K squared
// bytes), so a huge key would stall the caller. Longer keys give an empty
// result, which never matches a stored hash.
constexpr int sha512_crypt_max_key = 1024;

// setting is "$6$salt", "$6$rounds=N$salt" or a whole earlier result, whose
// salt and rounds are then reused. Rounds outside 1000 to 999,999,999 fall
// back to the default 5000 without a rounds part; the salt is cut to 16 bytes.
str sha512_crypt(const str& key, const str& setting);
