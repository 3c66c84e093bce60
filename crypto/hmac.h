// HMAC (RFC 2104) over MD5, SHA-1, SHA-256, SHA-384 and SHA-512: the whole
// digest as raw bytes, never truncated here. Used by STUN, SRTP, NTLM and the
// TLS record MACs; callers compare MACs with equal_constant_time.
#pragma once
#include "core/string/str.h"

str hmac_md5(const str& key, const str& data);
str hmac_sha1(const str& key, const str& data);
str hmac_sha256(const str& key, const str& data);
str hmac_sha384(const str& key, const str& data);
str hmac_sha512(const str& key, const str& data);
