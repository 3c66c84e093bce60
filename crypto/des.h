// DES (FIPS 46-3), single-block encryption only: what the LAN Manager and
// NTLMv1 computations of NTLM need. A context holds the round keys of one
// key; callers make a fresh one per computation.
#pragma once
#include <cstdint>

#include "core/string/str.h"

class SymmetricCbc {
public:
    // Spreads 56 key bits over 8 bytes, seven to a byte with the parity bit
    // 0, and sets that key. False, and the context unchanged, unless the key
    // has exactly 7 bytes.
    bool SetKey7(const str& key);
    // Computes the round keys; false, and the
    // context unchanged, unless the key has exactly 8 bytes.
    bool SetKey(const str& key);
    // One 8-byte block, enciphered; empty for any other length.
    str EncryptBlock(const str& block) const;

private:
    // The 48-bit key of each of the 16 rounds, in the low bits.
    uint64_t round_keys[16] = {};
};
