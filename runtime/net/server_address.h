// The one reading of a server's address as a setting, a row, a URL or a
// packet names it ("host", "host:port", "[v6]", "[v6]:port"): the host
// without brackets and the port as the 16-bit number the socket takes, so
// that the own-port check, the connect and the log line all see one value.
// Every client reads its server through it, and every face that saves an
// address refuses in the same words what it refuses. Free functions without
// state; safe on any thread.
#pragma once
#include <cstdint>

#include "core/string/str.h"

struct server_address {
    // A name to look up or an address literal, IPv6 without its brackets.
    str host;
    // 1 to 65535 once read.
    uint16_t port = 0;
};

// 0 to 65535 for a text of decimal digits (blanks around it allowed) whose
// value fits; -1 for an empty text, a sign, any other byte or a larger value,
// so that "4294972356" can never wrap to 5060. For ports received in
// packets (Via sent-by, rport, URI ports), where 0 has a meaning of its own.
int port_number(const str& text);

// The port of a server: decimal digits alone, 1 to 65535; 0 for anything
// else (a sign, blanks, junk, more digits, 0 itself).
uint16_t server_port(const str& text);

// Reads text, blanks around it removed. Without a port, default_port is
// taken; a default_port of 0 makes the port required. Empty when result
// holds the address, else why there is none, in words a page shows beside
// the value and a client logs instead of connecting: no host, a host that
// is no name or address (blanks, "/", "@", IPv6 without brackets), an empty
// port after the colon, a port that is no number from 1 to 65535 (signed,
// too long, out of range), anything after the port.
// port_fault, when given, is set when the refusal is of the port.
str read_server_address(const str& text, uint16_t default_port, server_address& result, bool* port_fault = nullptr);

// The address (4 or 16 bytes) a host read by read_server_address stands for
// without a question to DNS, so that a check of it sees where the send will
// go: an IPv4 address in any spelling the C library reads for one (the
// dotted quad, "127.1", "2130706433", hex and octal parts), an IPv6 literal
// (brackets allowed), or a name that is this machine by its name alone
// ("localhost" and the names under it, and the machine's own host name, in
// any case and with or without a final dot), which stands for the loopback
// address. Empty for any other name, which only a resolver answers.
str host_literal_address(const str& host);

// Splits an "http://" or "https://" URL (case matters) into its scheme
// ("http" or "https"), its authority (the text up to the first "/", as it
// came) and its path (from that "/" on, empty without one); false, with
// nothing set, for any other text.
bool split_web_url(const str& url, str& scheme, str& authority, str& path);
// Why the server of an http or https URL (blanks around it removed) cannot
// be reached, in words for the face that saves it ("http://127.0.0.1:93616/x:
// port 93616 is not a port number from 1 to 65535"); empty for a URL whose
// authority reads (the scheme's port taken when it has none) or holds a
// variable in braces, which is only known, and read the same way, when the
// request is made; empty for any other text. port_fault as above.
str url_refusal(const str& url, bool* port_fault = nullptr);

// "host:port", or "[v6]:port" for an IPv6 literal: the key and the log text
// of a server read by read_server_address.
str server_address_text(const server_address& server);
