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

// +1 white, -1 black, 0 not listed. A black prefix entry decides first,
// longest prefix first; then, with a white prefix entry or none, the
// transport list of that transport decides where it lists the source: an
// entry for the address and port, else one for the whole address (an IPv6
// /64). A listing made by failed authentications
// that forged datagrams could have caused does not hold against a source
// with a live authenticated registration. Listings that have reached their
// end are removed first ("Address %s is no longer blacklisted").
int bw_lookup(const ip_port& source, int transport);
// False only for a black-listed source.
bool bw_valid_source(const ip_port& source, int transport);
// Whether the lists keep a prefix entry of that length (see bw_add_source).
bool bw_prefix_length_kept(bool ipv6, int bits);
// Transport 1 to 3: an entry for exactly this address and port on that
// transport, for good. Otherwise a prefix entry, when the length is one the
// family keeps (IPv4 32, 30-20, 16, 8, 0; IPv6 128, 96, 64, 0); other
// lengths are ignored.
void bw_add_source(const ip_port& source, int prefix_bits, bool white, int transport);
// Removes the source's transport entries (with port 0, also the whole
// address's) and, for a kept length, its prefix entry.
void bw_sub_source(const ip_port& source, int prefix_bits);
// A black listing that ends blacklist_expires seconds from now: the address
// and port, or with a prefix no longer than the address the whole address
// (an IPv6 /64). Like a listing by failures, it yields to a registered end
// point. A listing already there for longer, or for good, stays.
void bw_add_listing(const rtimestamp& now, const ip_port& source, int prefix_bits, int transport);
// Black-lists a source that proved itself in a call and then misbehaved
// (PIN guessing): over UDP its address and port, over streams its whole
// address; for blacklist_expires seconds from now, whatever registration it
// holds. Reported like a listing by failures, with the body. A white-listed
// source is left alone.
void bw_black_list_source(const rtimestamp& now, const ip_port& source, int transport, const str& body);

// The registrar's word that a registration was authenticated from this
// address and port, and that it ended; counted, since several accounts may
// register from one device. True when the source's protection began (its
// first registration) or ended (its last), so that what follows it can be
// told once per change.
bool bw_protect_source(const ip_port& source);
bool bw_unprotect_source(const ip_port& source);
bool bw_is_protected(const ip_port& source);

// Feeds one authentication result: weight 0 is a success, a failure adds its
// weight (16 is one full attempt). A source with a live authenticated
// registration is not counted. Over UDP the record is the address and port's
// (a forger can send from any of them), listing that end point once it
// reaches blacklist_attempts x 16 within blacklist_period ms of its first
// failure; the address as a whole (per /64 for IPv6) has a record too, which
// lists the whole address at four times that, so hopping ports does not
// reset the count. Every source is counted, also one an allowed prefix
// spares the address list. Over streams and for the control half's
// listeners the
// peer cannot forge its address: the record and the listing are the
// address's. Listings end after blacklist_expires seconds. A success ends
// the sender's own record (over UDP its score leaves the address's record
// too) and is reported as a clearing.
void authentication_result(const rtimestamp& now, const ip_port& source, int weight, int transport,
                           const str& body);
int authentication_failures_size();
int authentication_list_size();

// Empties every list, record and protection, and the login guard's counts
// and holds (runtime/net/login_guard.h); for tests and a configuration reload.
void bw_clear_all();

// Where black-listing and its clearing are reported, registered by the
// message link above (which posts them to the control half): address text,
// state (true black-listed, false cleared), reason (the transport number)
// and body. While it is empty the reports are dropped.
struct access_list_report_duties {
    void (*black_list_adr)(const str& address, bool state, const str& reason, const str& body) = nullptr;
};
extern access_list_report_duties access_list_reports;
