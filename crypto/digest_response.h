// The response value of HTTP Digest authentication (RFC 2617, algorithm MD5),
// used by the SIP stack to answer challenges and to check a client's answer
// (the check compares with equal_constant_time).
#pragma once
#include "core/string/str.h"

// 32 lower-case hex digits. With an empty qop the RFC 2069 form
// MD5(HA1:nonce:HA2) is used and nc and cnonce are ignored; otherwise
// MD5(HA1:nonce:nc:cnonce:qop:HA2) with the three inserted as given. Only the
// plain HA1 and the HA2 without a body digest are computed.
str digest_response(const str& nonce, const str& user, const str& realm, const str& password,
                    const str& method, const str& uri, const str& qop, const str& nc,
                    const str& cnonce);
