// Which older REGISTER bindings a new one takes the place of: one phone
// address is bound once per address of record, so that a call sends it one
// INVITE (RFC 3261 10.3), while outbound flows of one device stay apart by
// their instance and reg-id (RFC 5626 6). The decision is a plain function
// of two contacts; the engine registrar applies it with srv_run_mutex held.
#pragma once
#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"
#include "sip/message/sip_uri.h"

class from_to_spec;
struct reg_in;

// What tells one registered contact from another: the Contact's URI, its
// +sip.instance and reg-id as the device wrote them, and how requests reach
// it: over the flow it registered from (a NAT, outbound), whose transport,
// address and port are source, or at the URI itself.
struct bound_contact {
    sip_uri uri;
    str instance;
    str reg_id;
    bool flow = false;
    str source;
};

// A contact with both an instance and a reg-id names an outbound flow: it
// takes the place only of the same device's flow of that reg-id, and no
// other contact takes its place. Any other contact takes the place of one
// with an equal URI (compared as RFC 3261 19.1.4 says), whatever its
// instance, as long as requests reach both the same way: at the URI, or over
// flows from one source. Two phones behind two NATs may write the same
// private URI, and each still gets its calls.
bool replaces_binding(const bound_contact& arriving, const bound_contact& kept);

// Whether a REGISTER's From names its address of record (the same user at
// the same host): only then were the credentials it passed with those of the
// account whose bindings it may replace. The control half refuses any other
// REGISTER, so such a request ends nothing.
bool registers_own_address(const from_to_spec& from, const from_to_spec& to);

// The contact a REGISTER binding holds (the last entry of its route set),
// with the binding's flow and source.
bound_contact bound_contact_of(const reg_in& binding);
bound_contact bound_contact_of(const reg_in& binding, const from_to_spec& contact);

// Ends every other answered REGISTER binding of the binding's address of
// record whose place the contact takes, as its expiry would: the control
// half hears RegisterExpires for it before it hears of the new request, so
// the row it leaves is gone before the new one is counted. Returns how many
// ended.
int end_replaced_bindings(const reg_in& binding, const from_to_spec& contact) REQUIRES(srv_run_mutex);
// Ends every other answered REGISTER binding of the binding's address of
// record, as their expiry would: a REGISTER with Contact "*" removes them
// all (RFC 3261 10.3), whatever Call-ID they were made under. Returns how
// many ended.
int end_address_bindings(const reg_in& binding) REQUIRES(srv_run_mutex);
