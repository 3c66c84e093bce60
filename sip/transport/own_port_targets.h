// SIP addresses that would lead to one of this server's own services that
// speak no SIP (the web and LDAP ports, TFTP, SNMP, SNTP, DHCP): refused in
// words where such an address is stored (a REGISTER's Contact or Path), as
// the connect and the datagram send refuse them where they are used.
#pragma once

#include "sip/message/sip_uri.h"

// Why the URI names one of those ports on this host; null when it names
// none. Its maddr counts as its host. An address in any spelling, a name of
// this machine and a name whose addresses the resolver already holds are
// judged here; any other name once it is resolved, where the connection or
// datagram leaves. Engine half, srv_run_mutex held (the resolver's cache).
const char* own_port_uri_refusal(const sip_uri& uri);
