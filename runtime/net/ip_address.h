// Address texts: turning IPv4/IPv6 literals into the raw address bytes and
// back, the texts of an end point with and without its transport, telling
// literals from host names, splitting "host:port", and address-list matching.
// Free functions without state; safe on any thread.
#pragma once
#include "core/string/str.h"

class ip_port;
class transport_type;

// 4 bytes for the IPv4 form, 16 for the IPv6 form (brackets allowed). The
// IPv4 form is lenient on purpose: fields that are not numbers read as 0 and
// "a.b.c.d:port" gives a.b.c.d. An IPv6 text that is not a well-formed
// literal gives the empty address, never more or fewer than 16 bytes.
str parse_ip_address(const str& text);
// Dotted IPv4, or IPv6 with its longest zero run compressed ("[...]" when
// brackets is set); any other length is written "0.0.0.0".
str ip_to_text(const str& address, bool brackets);
str ipv6_to_text(const str& address);
// Colon-separated groups of lower-case hex without leading zeros.
str ipv6_groups_to_text(const str& bytes);
// 0 to 15 for a hex digit, 0 for anything else.
int hex_digit_value(char c);
// "a.b.c.d:port" or "[v6]:port".
str ip_port_to_text(const ip_port& end_point);
// "udp:a.b.c.d:port" or "tls:[v6]:port"; no transport leaves the first field empty.
str transport_ip_port_to_text(const transport_type& transport, const ip_port& end_point);

// True when an entry of the list (address, address/prefix, or "localhost",
// separated by blanks, tabs, CRs and LFs) admits the address. An entry only
// ever admits addresses of its own family; an entry that does not parse
// admits nothing.
bool ip_in_list(const str& address, const str& list);

// Exactly four dot-separated numbers 0 to 255.
bool is_ipv4_text(const str& text);
// True when the text is not an address literal (a name to resolve).
bool is_host_name(const str& text);
// The host of "host:port", "[v6]:port" or "[v6]", trimmed and without brackets.
str get_host_part(const str& text);
// The text after the port colon (outside brackets), trimmed; empty without one.
str get_port_part(const str& text);
