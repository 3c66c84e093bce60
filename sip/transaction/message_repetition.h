// Matching of received messages against the pending packets: repetitions
// are absorbed, responses and ACKs stop retransmissions, and a challenge to
// a request the engine sent is answered once. srv_run_mutex held.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/sync/half_mutexes.h"

class str;
class sip_message;
class pending_packet;

// True when the message is absorbed (the intake then drops it).
bool message_repetition(const sip_message& message, const str& transport) REQUIRES(srv_run_mutex);
// Stops repeating one reliably sent provisional response (a PRACK came).
void stop_message_repetition(const str& call_id, uint32_t cseq, const str& method) REQUIRES(srv_run_mutex);
// Whether received is a repeat of the earlier received request, a request
// of the same server transaction (RFC 3261 17.2.3): what a layer that holds
// a request unanswered uses to absorb the client's retransmissions of it.
bool same_request_transaction(const sip_message& earlier, const sip_message& received);
// Whether the CANCEL belongs to the INVITE's server transaction (RFC 3261
// 9.2, 17.2.3): the same branch and sender, or for an older peer the same
// top Via, From tag and CSeq number.
bool cancels_invite(const sip_message& cancel, const sip_message& invite);
// True when the challenge in the response was answered with a new request.
bool answer_pending_challenge(const sip_message& response, pending_packet& packet) REQUIRES(srv_run_mutex);

// What the repetition check asks of the authentication helpers; set by
// their owner, null while there is none (no challenge is then answered).
struct message_repetition_functions {
    // Adds an "Authorization" header answering one of the WWW-Authenticate
    // values or, failing that, a "Proxy-Authorization" header answering one
    // of the Proxy-Authenticate values; false, with the request unchanged,
    // when neither can be answered.
    bool (*answer_challenge)(const sip_message& response, sip_message& request,
                             const std::vector<str>& www_authenticate, const std::vector<str>& proxy_authenticate,
                             const str& user, const str& password, int port_slot) = nullptr;
};
extern message_repetition_functions message_repetition_hooks;
