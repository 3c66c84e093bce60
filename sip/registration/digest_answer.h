// The engine as a Digest client (RFC 2617, MD5): answers a 401 or 407 to one
// of its own requests, and keeps the challenge of qop "auth" so that a trunk's
// later REGISTERs (and a call leg's later requests) carry credentials without
// waiting for a new challenge. NTLM challenges to a Lync client's requests
// go to its security association (ntlm_authorization.h). Runs on the SIP
// thread under srv_run_mutex.
#pragma once
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class sip_message;

// A stored challenge and its nonce count. Empty qop: nothing stored, and no
// credentials are offered.
struct digest_answer_state {
    str qop;
    int nc = 0;
    str realm;
    str nonce;
    str user;
    str password;
    str opaque;
    // "Authorization" or "Proxy-Authorization": the header that answered.
    str auth_header_name;
};

// 8 lower-case hex digits from the system's random source.
str make_cnonce();
// Where the client nonces come from; tests point it at fixed values to check
// the answers against published vectors.
extern str (*cnonce_source)();

// Where an answer with qop "auth" for a call leg's request is kept. The call
// legs live above this layer; the wiring installs the store, and while it is
// null a leg keeps nothing.
struct digest_answer_functions {
    void (*store_port_answer)(int port_slot, const digest_answer_state& state) = nullptr;
};
extern digest_answer_functions digest_answer_hooks;

// The value of header_name answering the first usable challenge of the
// list, or empty. A Digest challenge without realm is taken for
// default_realm. A non-empty allowed_realm restricts the answer to
// challenges of that realm: the credentials are meant for one realm and must
// not be handed to another that asks for them.
str answer_challenge_header(const str& header_name, const str& call_id, const std::vector<str>& challenges,
                            const str& default_realm, const str& method, const str& request_uri, const str& user,
                            const str& password, int port_slot, const str& allowed_realm = str())
    REQUIRES(srv_run_mutex);

// Adds one Authorization (for a WWW-Authenticate challenge) or else one
// Proxy-Authorization header to the request; false when no challenge could be
// answered. The request's auth_realm, when set, is the only realm answered.
bool answer_challenge(const sip_message& response, sip_message& request, const std::vector<str>& www_challenges,
                      const std::vector<str>& proxy_challenges, const str& user, const str& password,
                      int port_slot) REQUIRES(srv_run_mutex);

// Credentials for a new request from the stored challenge: the nonce count
// goes up by one for each. Empty while nothing is stored.
str digest_authorization(digest_answer_state& state, const str& method, const str& uri);
