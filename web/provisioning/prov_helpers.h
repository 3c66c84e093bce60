// What provisioning files say about this system as a phone sees it: the
// escaping of inserted values, the SIP address and port per transport from
// the listen settings, the outbound proxy a domain gives phones of a
// network, and the multicast paging groups a phone takes part in.
#pragma once
#include "core/string/str.h"
#include "runtime/net/ip_port.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/half_mutexes.h"

// XML-escaped when the file's encoding is exactly "xml", else unchanged.
str prov_encode(const str& value, const str& encoding);

// The listener of the setting (a blank-separated list of "port" or
// "host:port" items) that a phone at the address reaches: an item naming the
// local address toward the phone first, else a wildcard item of the phone's
// family carrying that local address; empty when none fits.
ip_port get_listen_address(setting which, const str& phone_address);
// The same for the transport "tls", "tcp" or anything else (udp).
ip_port get_sip_listen_address(const str& transport, const str& phone_address);

// The first item "network/prefix/host[:port][/transport]" of the domain's
// "prov_proxy" whose network holds the address; outs written only then.
bool get_prov_proxy(int domain, const str& phone_address, str& host, str& port, str& transport)
    REQUIRES(ctrl_run_mutex);

// Of the domain's paging groups in multicast mode, in account order, the
// one at index (from 0): kind 0 its address, 1 its port, 2 both, 3 the
// packet size, 4 its name. Empty when there is no such group or the group
// names its members and the account is not one of them.
str get_hoot_multicast_value(int account, int index, int kind) REQUIRES(ctrl_run_mutex);
