// The Lync presence client: for every account linked to a Lync user, one
// lync_client registers with the Lync server under that user's name,
// authenticates with NTLM, signs its requests the MS-SIPAE way and publishes
// "on-the-phone" while the account has calls. Commands (LyncUpdate) and the
// refresh timer run on the engine timer thread, responses on the SIP thread;
// all with srv_run_mutex held. Timers carry the user name, never a pointer.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/timer/timeout.h"
#include "sip/message/sip_message.h"
#include "sip/message/sip_uri.h"

struct lync_client {
    enum : int { state_new = 0, state_registering = 1, state_registered = 2, state_failed = 3 };

    // The NTLM security context of one MS-SIPAE security association.
    // 0: none; 1: the first NTLM Authorization went out; 2: signing.
    int ntlm_state = 0;
    str gssapi_data;  // Base64 AUTHENTICATE message still to send
    sip_message service_request;   // the last presence publication
    sip_message register_request;  // keeps its Call-ID and From tag for life
    int ntlm_version = 0;
    bool extended_security = false;
    str ntlm_targetname;
    str ntlm_realm;
    str ntlm_opaque;
    str session_key;
    str client_signing_key;
    str client_sealing_key;
    int cnum = 0;
    // End of the security association on the monotonic clock; empty before
    // the first NTLM header of an association.
    rtimestamp ntlm_expires;

    int domain = 0;  // tenant log of the client's lines
    str display_name;
    str user_name;  // its key in lync_clients: user@domain
    str auth_name;
    str password;
    str address;  // outbound proxy of the REGISTER
    str uuid;     // the instance URN of its Contact
    int calls = 0;
    bool changed = false;  // something to publish
    uint32_t instance = 0;
    int version = 0;      // publication version
    bool seen = false;    // a LyncUpdate came since the last timer run
    sip_uri gruu;         // Contact of the publications
    timeout timer;        // refresh, retry or removal
    int state = state_new;

    lync_client();
    lync_client(const lync_client&) = delete;
    lync_client& operator=(const lync_client&) = delete;
    // Disarms the timer and forgets the REGISTER's CSeq counter. Clients go
    // only through lync_clients, whose users hold srv_run_mutex.
    ~lync_client() NO_THREAD_SAFETY_ANALYSIS;
};

// Lync user name to client.
extern std::map<str, lync_client>& lync_clients;

lync_client* find_lync_client(const str& user_name) REQUIRES(srv_run_mutex);

// The client of that Lync user, made (with its publication instance) when
// there is none.
lync_client& lync_client_for(const str& user_name) REQUIRES(srv_run_mutex);
// LyncUpdate: the account's Lync settings and its number of calls.
void update_lync_client(lync_client& client, int domain, const str& display_name, const str& user_name,
                        const str& auth_name, const str& password, const str& address, const str& uuid,
                        int calls) REQUIRES(srv_run_mutex);

// Build and send one REGISTER or one presence publication (SERVICE).
void send_register(lync_client& client) REQUIRES(srv_run_mutex);
void publish_state(lync_client& client) REQUIRES(srv_run_mutex);
// The presence publication document for the client's current calls,
// instance and version.
str publication_document(const lync_client& client);

// Every response to the client's REGISTER that the transaction layer did not
// consume (final responses and provisional ones from 180 on).
void handle_register_response(lync_client& client, const sip_message& response) REQUIRES(srv_run_mutex);
// Every response to the client's last SERVICE request: a version conflict
// publishes again with the server's version.
void handle_fault(lync_client& client, const sip_message& response) REQUIRES(srv_run_mutex);
// The timer's action: re-REGISTER a client that was updated since the last
// run, remove one that was not.
void lync_client_timer(const str& user_name) REQUIRES(srv_run_mutex);

// A client's line goes to the system log and its domain's log.
void lync_log(const lync_client& client, int level, const str& text);
