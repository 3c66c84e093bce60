// Address black and white lists and the counting of failed authentications.
// Every received SIP packet, accepted connection and web login asks here
// whether its source may talk to us; sources that fail too often are
// black-listed for their transport and reported to the control half.
#pragma once
#include <cstdint>

class str;
class mutex;
class ip_port;
class rtimestamp;

// Which transport lists a lookup or an entry uses.
struct bw_transport {
    enum : int {
        prefix_only = 0,  // the administrator's prefix lists only
        sip_udp = 1,
        sip_stream = 2,   // SIP over TCP/TLS and every connection on a SIP listener
        control = 3,      // web server, REST API and the control half's other listeners
    };
};

// Guards every list, the failure records and the time list. Taken after a
// half's run mutex; str_mutex nests inside it.
extern mutex& bw_mutex;

// +1 white, -1 black, 0 not listed. Prefix entries decide first, longest
// prefix first; only when none covers the source does the transport list
// (address and port) of that transport decide.
int bw_lookup(const ip_port& source, int transport);
// False only for a black-listed source.
bool bw_valid_source(const ip_port& source, int transport);
// Transport 1 to 3: an entry for exactly this address and port on that
// transport. Otherwise a prefix entry, when the length is one the family
// keeps (IPv4 32, 30-20, 16, 8, 0; IPv6 128, 96, 64, 0); other lengths are ignored.
void bw_add_source(const ip_port& source, int prefix_bits, bool white, int transport);
// Removes the source's transport entries and, for a kept length, its prefix entry.
void bw_sub_source(const ip_port& source, int prefix_bits);

// Feeds one authentication result: weight 0 is a success, which ends the
// source's failure record; a failure adds its weight (16 is one full attempt)
// and black-lists the source on this transport once the score reaches
// blacklist_attempts x 16 within blacklist_period ms of the first failure.
// The record is kept per source address (per /64 for IPv6), whatever the
// port, so hopping ports does not reset the count.
void authentication_result(const rtimestamp& now, const ip_port& source, int weight, int transport,
                           const str& body);
int authentication_failures_size();
int authentication_list_size();

// Empties every list and record; for tests and a configuration reload.
void bw_clear_all();

// Where black-listing and its clearing are reported to the engine: address
// text, state (true black-listed, false cleared), reason (the transport
// number) and body. Null until the engine sets it; then reports are dropped.
extern void (*post_black_list_adr)(const str& address, bool state, const str& reason, const str& body);
