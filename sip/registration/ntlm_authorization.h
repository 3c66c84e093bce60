// The MS-SIPAE security association of a Lync client: the server's NTLM
// challenges taken into the client's context (answered with the client's
// NTLM marker), and the marker turned into the real, signed Authorization
// header each time a request goes out. SIP thread or engine timer thread,
// srv_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

struct lync_client;
class sip_message;

// Seconds a security association lives, from its first NTLM header.
constexpr int ntlm_association_seconds = 28500;

// An NTLM challenge to the request of that Call-ID: the marker "NTLM
// <user name>" of the client that sent it, or empty. Empty with refused set
// means the exchange broke down and no other challenge may be answered.
str answer_ntlm_challenge(const str& call_id, const str& parameters, const str& user, const str& password,
                          bool& refused) REQUIRES(srv_run_mutex);

// Adds the client's Authorization header to the message, or none when the
// association has expired (the context then starts again).
void add_ntlm_signature(lync_client& client, sip_message& message) REQUIRES(srv_run_mutex);
// The MS-SIPAE parameters: qop, opaque, realm, targetname, gssapi-data and
// version.
str ntlm_auth_params(const lync_client& client, const str& gssapi, bool always_gssapi);
// ", crand=..., cnum=..., response=..." for a server of version 4 or
// later; empty for older ones, which sign nothing.
str ntlm_signature_fields(lync_client& client, const sip_message& message);
// The signed text: "<item>" for each of protocol, crand, cnum, realm,
// targetname, Call-ID, CSeq number and method, From URI and tag, To URI and
// tag, the asserted sip and tel identities, Expires and a response's status.
str signature_buffer(const sip_message& message, const str& crand, int cnum, const str& realm,
                     const str& targetname);
