// The engine registrar's handling of one REGISTER or SUBSCRIBE for the
// binding the router found or made under its Call-ID: it asks the control
// half whether the account exists, holds requests until the answer, checks
// the request's credentials (an unknown account is challenged and refused
// as a wrong password is), works out whether the
// device keeps a flow (outbound, or behind a NAT), and then either reports
// the binding to the control half or, for a plain refresh, answers it
// itself.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class from_to_spec;
class sip_message;
struct reg_in;

// A Contact that can be bound: a sip or sips URI without the URI parameter
// expires=0 (which removes nothing and binds nothing).
bool usable_contact(const from_to_spec& contact);
// The Contact "*" of a REGISTER that ends every registration.
bool is_star_contact(const from_to_spec& contact);

// Every path ends with the request answered, challenged, held in a queue or
// reported to the control half; the client's repeat of a request still held
// is absorbed. A REGISTER reported with a contact first ends the older
// bindings whose place it takes (end_replaced_bindings). A REGISTER whose only Contact is "*" is
// checked like any request and reported with that Contact and expiry 0, so
// that the control half ends every registration of the address of record
// and the answer removes the binding.
void handle_register_request(reg_in& binding, sip_message& request) REQUIRES(srv_run_mutex);

// A binding the control half kept across a restart, REGISTER or SUBSCRIBE,
// as it stored the binding's report: the registration key, the source text
// ("udp:192.0.2.1:5060"), the event package (empty for a REGISTER), From and
// To (with the tag the binding answered with, for a subscription its
// dialog's), the route (Path or Record-Route entries, then the Contact), the
// User-Agent, the domain, and the seconds left until its end, the grace
// included.
struct kept_binding {
    str key;
    str source;
    str event;
    str from;
    str to;
    str contact;
    str user_agent;
    int domain = 0;
    int seconds = 0;
};
// The binding made again as its request and that request's 200 made it:
// under its key with its source entry (find_or_make_binding), with its
// event, parties and route, held as granted until its seconds run out
// (hold_granted_binding), so that requests from its address are known,
// calls reach a registration over its flow, a subscription's NOTIFYs go in
// its dialog with the time it has left, and its end is reported on time.
// Nothing is sent to the phone. The policy is asked for the kept From and
// To, as the first request asked it, so that the next REGISTER or SUBSCRIBE
// under the key is checked against the credentials of the account that
// made the binding; that request is reported as any first one is and
// refreshes the kept row. A key bound meanwhile changes nothing. A row
// without time left, with an unreadable source, a contact that cannot be
// bound or a route to a port of this server that speaks no SIP is ended
// (RegisterExpires), so that the control half keeps no binding that nothing
// serves.
void restore_binding(const kept_binding& kept) REQUIRES(srv_run_mutex);

// The control half's policy for a binding (SetRegisterPolicy): stored, then
// every held request of the binding runs again, in order.
struct register_policy {
    bool found = false;
    int domain = 0;
    str trusted, realm, user, password;
};
void set_register_policy(const str& key, const register_policy& policy) REQUIRES(srv_run_mutex);

// The check of a request of the binding: a request that counts as
// authenticated passes unless its source is outside the binding's address
// list (403); every other goes through the Digest check, a decoy one for an
// unknown account or a source outside the list, so that these get 401 and
// then 403 as a wrong password does. True when the request was answered.
bool register_challenge_required(reg_in& binding, sip_message& request) REQUIRES(srv_run_mutex);
