// Which trunk an incoming request came from: by the "line" parameter our
// registrations put into their Contact, confirmed by the request's source,
// or else by weighing the source address, the number, From and the
// request-URI against every trunk. Also the look-ups through the trunks'
// line id and registration Call-ID indexes. srv_run_mutex held; reads only.
#pragma once
#include <map>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class ip_port;
class sip_message;
class trunk;

// The name of the trunk the request came from, or empty. no_domain_only
// refuses a match on the request-URI's domain alone (the intake filter's
// question, which must not let any request in by naming a trunk's domain).
// proven, when given, tells whether the source itself showed the trunk (its
// address lists, its registration flow, its line from its own address); a
// match by domain alone is only a claim the request must still prove with
// the trunk's credentials, so it is given only for a trunk that has them.
str find_trunk(const sip_message& request, bool no_domain_only, bool* proven = nullptr) REQUIRES(srv_run_mutex);

// The domain of the trunks at the peer's address, with any port their
// lists allow (0 for none, or where trunks of more than one domain share
// the address), so that the packets of a domain's carrier are logged in
// that domain before any call knows it.
int trunk_domain_at(const ip_port& peer) REQUIRES(srv_run_mutex);

// The trunk the index maps the key to; null when the key is not indexed or
// the trunk is gone.
trunk* find_from_index(const std::map<str, str>& index, const str& key) REQUIRES(srv_run_mutex);

// The request's source is one of the trunk's own addresses: a trusted
// entry of the request's transport (port 0 meaning any), an inbound
// address with or without the port, or the peer of its registration flow.
// For the line id, which anyone can compute from the trunk's name, this is
// what makes the claim believable.
bool source_belongs_to_trunk(const trunk& record, const sip_message& request);

// The Digest check of a request attributed to the trunk (a MESSAGE, or a
// call whose trunk only its domain named), with
// the trunk's credentials and the request-URI's host as realm: true when it
// answered the request itself (401 or 403). A request the transport layer
// already authenticated, or a name without trunk, passes.
bool authenticate_sip_request(const str& name, sip_message& request) REQUIRES(srv_run_mutex);
