// CRC-32 of ISO-HDLC / IEEE 802.3 (reflected 0xEDB88320, preset and final
// XOR all ones): the checksum of the STUN FINGERPRINT attribute and of the
// NTLM message signature without extended security.
#pragma once
#include <cstdint>

#include "core/string/str.h"

uint32_t crc32(const unsigned char* bytes, int64_t length);
uint32_t crc32(const str& bytes);
