// NTLM message signatures of the client-to-server direction, in the
// connectionless form MS-SIPAE uses: every signature is keyed afresh and
// carries the fixed sequence number 100. Pure functions of their inputs
// (and, for the plain form, 4 random bytes).
#pragma once
#include "core/string/str.h"

// The sequence number of every signature.
constexpr uint32_t ntlm_signature_sequence = 100;

// MD5 of the session key, the magic constant and one zero byte (SIGNKEY
// and SEALKEY of MS-NLMP).
str ntlm_client_signing_key(const str& session_key);
str ntlm_client_sealing_key(const str& session_key);

// Without extended session security: the CRC-32 of the message and the
// sequence number under RC4 with the session key. 32 lower-case hex digits.
str NtlmMessageSignature(const str& message, const str& key);
// With extended session security: HMAC-MD5 under the signing key over the
// sequence number and the message, its first 8 bytes under RC4 keyed with
// MD5 of the sealing key and the sequence number. 32 lower-case hex digits.
str NtlmExtendedSignature(const str& message, const str& signing_key, const str& sealing_key);
