// PUBLISH states (RFC 3903): a PUBLISH waits in its state while the control
// half gives the publishing account's credentials (SendPassword), passes the
// Digest check, is answered 200 with the state's entity tag and granted
// lifetime, and the state lives until that lifetime runs out. The states, their
// timers on sip_thread_queue and the SendPassword step all run with
// srv_run_mutex held.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/timer/timeout.h"
#include "sip/message/sip_message.h"
#include "sip/registration/digest_challenge.h"

struct publisher {
    // Its own key in publishers, which the expiry looks up again, so a state
    // gone meanwhile is never touched.
    str key;
    str entity_tag;  // SIP-ETag of the answers
    timeout timer;   // runs publisher_expired with the key
    nonce_set nonces;
    // From SendPassword.
    str user;
    str password;
    // The PUBLISH waiting for the credentials; it stays after the answer.
    sip_message parked_request;

    // Replaces a pending expiry: the state goes the given seconds from now
    // (at once for 0 or less).
    void arm_expiry(int seconds) REQUIRES(srv_run_mutex);
};

// Key to state; owns the states.
extern std::map<str, publisher>& publishers;

// SendPassword: the credentials for the PUBLISH parked under index. The
// parked request is checked and, when it passes, accepted; when the check
// answered it (a challenge or a refusal) the state waits for the next
// SendPassword. An index without a parked request is only logged.
void publisher_set_password(const str& index, const str& user, const str& password) REQUIRES(srv_run_mutex);
// Answers the request 200 with the state's entity tag, after arming the
// expiry from its Expires (when it has one); the answer's Expires is what is
// left on the timer.
void publisher_accept(publisher& state, const sip_message& request) REQUIRES(srv_run_mutex);
// The timer's action: the state of the key goes, when it is still there.
void publisher_expired(const str& key) REQUIRES(srv_run_mutex);
// For the memory report ("publishers"); takes srv_run_mutex.
int publishers_size() EXCLUDES(srv_run_mutex);

// The Digest check of a parked PUBLISH: a request already authenticated by
// its transport passes; any other is checked against the state's nonces and
// credentials, with the request-URI's host as realm. True when the check
// answered the request itself.
bool publish_challenge_required(publisher& state, sip_message& request) REQUIRES(srv_run_mutex);
