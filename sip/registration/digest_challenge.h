// HTTP Digest (RFC 2617, MD5) on requests the engine receives: the nonces
// issued to one credential holder, the check of a request's Authorization
// headers against that holder's credentials, the 401 challenge and the 403
// refusals. Every entry point answers a request that may not pass itself and
// returns true; false means the request may go on.
//
// A challenge offers qop "auth": a client that answers with it may use the
// nonce again with a higher nonce count, so a refresh needs no new
// challenge; an answer without qop uses its nonce up. A known nonce with a
// wrong response is a failed password: the nonce is retired, the source's
// failure score grows, and the answer is a plain 403 that does not say which
// part was wrong.
#pragma once
#include <cstdint>
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class sip_message;

// The nonces issued to one holder that were neither used up nor evicted,
// ordered byte by byte, each with the highest nonce count a request used it
// with (0 before the first). At most 257 right after an insertion.
using nonce_set = std::map<str, uint32_t>;
// Outstanding challenges one holder may have before a new one evicts the
// byte-wise smallest: a client that never answers cannot grow the set.
constexpr int max_outstanding_nonces = 256;

// 32 lower-case hex digits from the system's random source.
str make_nonce();

// What one Authorization header proved.
enum class authorization_result {
    passed,
    // Not for this holder, or no nonce of its set: the client gets a fresh
    // challenge.
    unknown,
    // A nonce of the set with a wrong response, or a nonce count that does
    // not grow: the nonce is retired.
    failed,
};
// One header value against the holder's credentials and nonces. uri stands
// in for the header's uri when that is empty.
authorization_result check_authorization(const str& header, const str& method, const str& uri, const str& realm,
                                         const str& user, const str& password, nonce_set& nonces);

// The whole check of a request: passes it (false) when one Authorization
// header proves the credentials; otherwise answers 401 with a fresh
// challenge, or 403 after a failed password, and returns true. An empty
// password passes unchallenged only while setting 107 allow_empty_passwords
// is "true", and is refused with 403 otherwise.
bool digest_challenge(sip_message& request, nonce_set& nonces, const str& realm, const str& user,
                      const str& password) REQUIRES(srv_run_mutex);

// 403 for a source outside a non-empty address list (ip_in_list form);
// true when it answered.
bool refuse_untrusted_source(sip_message& request, const str& address_list) REQUIRES(srv_run_mutex);

// The plain 403 of a refusal, with the system's User-Agent.
void send_forbidden(const sip_message& request) REQUIRES(srv_run_mutex);
