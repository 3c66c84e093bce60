// The columns of the tenant rows whose values name a server this system
// connects to (action URL descriptions, URL lists, the hotel link's host and
// port, call record destinations), and the refusal of a value whose server
// cannot be read: every face that writes these columns asks through the
// column write decision or the account value rules, so that a port spelled
// otherwise is refused where it is saved. Free functions without state.
#pragma once
#include "core/string/str.h"

// The two refusals, in the words the faces show.
extern const char* const server_port_refusal;
extern const char* const server_host_refusal;
// A trunk's SIP server at one of this server's own ports that speak no SIP
// (its web and LDAP listeners, TFTP, SNMP, SNTP, DHCP) on this host.
extern const char* const server_own_port_refusal;

// Why the value may not be stored in the column of the table: one of the two
// refusals above; null when the column names no server or every server the
// value names reads (a host, and a port from 1 to 65535).
const char* server_column_refusal(const str& table, const str& column, const str& value);

// The same for a list of call record destinations ("scheme:address" items,
// blank-separated) as a domain and the installation hold them.
const char* record_destinations_refusal(const str& list);
