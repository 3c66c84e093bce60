// The bind addresses ("address/port") that a port list of the settings names:
// the listeners of every service open one socket per address.
#pragma once
#include <vector>

class str;

// Appends the bind addresses ("address/port") of every entry of a port list:
// a bare port gives "0.0.0.0/port" when IPv4 is on, then "[::]/port" when
// IPv6 is on; "host:port" or "[v6]:port" gives "host/port" whatever is on.
void bind_addresses(const str& port_list, std::vector<str>& result);
