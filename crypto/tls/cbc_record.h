// The MAC-then-encrypt records of the TLS CBC suites (HMAC-SHA1): building the
// plaintext to encrypt, and checking padding and MAC of a decrypted record in
// a time that depends on the record's length only, never on its padding
// (the Lucky Thirteen attack reads the padding length from the MAC time).
#pragma once
#include <cstdint>

#include "core/string/str.h"

constexpr int cbc_mac_size = 20;

// content + HMAC-SHA1(secret, sequence, type, version, length, content) +
// the shortest padding that makes the whole a multiple of block_size (each
// padding byte and the length byte hold the padding length).
str cbc_record_plaintext(const str& mac_secret, uint64_t sequence, int type, const unsigned char version[2],
                         const str& content, int block_size);

// plain holds length decrypted bytes (explicit IV block already removed).
// Returns the content length when padding and MAC are right, -1 otherwise;
// which of the two was wrong is not told.
int cbc_record_check(const str& mac_secret, uint64_t sequence, int type, const unsigned char version[2],
                     const unsigned char* plain, int length, int block_size);
