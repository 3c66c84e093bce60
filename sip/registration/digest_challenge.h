// HTTP Digest (RFC 2617 and RFC 7616, MD5, as RFC 3261 uses it) on requests
// the engine receives: the nonces issued to one credential holder, the check
// of a request's Authorization headers against that holder's credentials,
// the 401 challenge and the 403 refusals. Every entry point answers a
// request that may not pass itself and returns true; false means the request
// may go on.
//
// A challenge offers algorithm MD5 and qop "auth", so an answer must carry
// qop "auth", a client nonce and a nonce count, no algorithm but MD5, and the
// Request-URI as its uri. The client may use the nonce again with a higher
// count, so a refresh needs no new challenge. A known nonce with any other
// answer is a failed password: the nonce is retired, the source's failure
// score grows, and the answer is a plain 403 that does not say which part
// was wrong.
//
// A check that nobody's credentials stand behind (an account the control
// half does not know, an empty password, a source outside the holder's
// address list) is a decoy: the client is challenged and its answer checked
// and scored as for a real account, then refused, so neither the answers
// nor their time tell an existing account from a missing one.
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

// 32 lower-case hex digits: 16 from the system's random source and 16 of a
// MAC over them under a key drawn at start, so that a nonce this process
// issued is known as its own after it left every set (used up, evicted).
str make_nonce();
// True for a nonce make_nonce of this process made.
bool issued_nonce(const str& nonce);

// What one Authorization header proved.
enum class authorization_result {
    passed,
    // Not for this holder, or no nonce of its set: the client gets a fresh
    // challenge.
    unknown,
    // A nonce of the set with a wrong response, or an answer that does not
    // follow the challenge: the nonce is retired.
    failed,
    // A nonce of the set with a right response whose count did not grow: an
    // answer already taken, replayed or repeated by a client whose request
    // went unanswered. The nonce is retired and the request refused, but no
    // password was wrong, so no guess is counted against the account.
    replayed,
    // A nonce this process issued that is no longer in the set, with a
    // wrong response: the client gets a fresh challenge as for an unknown
    // nonce, but the guess counts with the login guard, so that answers to
    // nonces that went are no uncounted way to try passwords.
    gone_wrong,
    // A nonce this process issued that is no longer in the set (evicted,
    // retired, expired with its holder) with a response that is right for
    // it: the client gets a fresh challenge with stale=true (RFC 3261 22.4,
    // RFC 7616 3.3) and repeats the request with its credentials.
    stale,
};
// One header value against the holder's credentials and nonces; request_uri
// is the Request-URI as received, which the header's uri must name.
authorization_result check_authorization(const str& header, const str& method, const str& request_uri,
                                         const str& realm, const str& user, const str& password,
                                         nonce_set& nonces);

// True when the uri of a Digest answer names the Request-URI: the same text,
// or SIP, SIPS or tel URIs equal as RFC 3261 compares them.
bool names_request_uri(const str& digest_uri, const str& request_uri);

// Whether a check can let the request in.
enum class digest_check {
    // The holder's credentials decide.
    account,
    // Challenged and checked alike, and refused with 403 whatever the answer.
    decoy,
};

// The whole check of a request: passes it (false) when one Authorization
// header proves the credentials; otherwise answers 401 with a fresh
// challenge (stale=true after a stale answer), or 403 after a failed
// password, and returns true. Every checked answer goes through the login
// guard (runtime/net/login_guard.h) under the user and realm: a wrong one
// counts, and while the guard shuts the account to the source every
// checked answer, the right one too, gets the 403 and no stale challenge;
// a right one then is not counted against the source. SIP answers at once,
// so the account's hold shuts it to every source but a trusted address and
// the end point of a live registration. An empty
// password passes unchallenged only while setting allow_empty_passwords
// is "true"; otherwise the check is a decoy. A decoy never passes: a
// checked answer, right or wrong, gets 403 and counts as a failed password,
// and a password that is empty is replaced by one nobody knows so that the
// check does the same work.
bool digest_challenge(sip_message& request, nonce_set& nonces, const str& realm, const str& user,
                      const str& password, digest_check kind = digest_check::account) REQUIRES(srv_run_mutex);

// True when the request's source is outside a non-empty address list
// (ip_in_list form).
bool outside_address_list(const sip_message& request, const str& address_list);
// 403 for a source outside a non-empty address list; true when it answered.
bool refuse_untrusted_source(sip_message& request, const str& address_list) REQUIRES(srv_run_mutex);

// The plain 403 of a refusal, with the system's User-Agent.
void send_forbidden(const sip_message& request) REQUIRES(srv_run_mutex);
