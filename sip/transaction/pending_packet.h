// pending_packet: one message in transaction, from send_packet until its
// transaction timer runs out, or until it settles: once it only absorbs
// repeats it is replaced by its compact form (settled_packet.h) under the same
// number. Routing, sending, retransmission, the matching of responses and
// repetitions, and the time-out all work on these records. Everything here is
// engine state: srv_run_mutex held.
#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <cstddef>
#include <memory>

#include "core/string/str.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/transport_type.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/timer/timeout.h"
#include "sip/message/sip_message.h"

class pending_packet {
public:
    pending_packet();
    ~pending_packet();

    // The request as the caller of send_packet gave it (routed path only);
    // null otherwise. Held apart so that the many response records, which
    // never need it, do not carry a second message.
    std::unique_ptr<sip_message> caller_message;
    // The prepared copy that goes out: own Via, numbered CSeq, signature.
    sip_message message;
    // Routing steps taken so far, and their limit (50, raised by explicit
    // route steps and SRV answers while below 100).
    int32_t steps = 0;
    int32_t max_steps = 50;
    // Final response or ACK seen: the time-out then only erases the record.
    bool completed = false;
    // Local socket or connection to leave by; the one used, once sent.
    str socket_key;
    ip_port destination;
    transport_type transport;
    // Repeated over UDP until answered.
    bool retransmit = false;
    // Routing targets still to try, the next first.
    std::list<str> targets;
    timeout retransmit_timer;
    // Current retransmission interval in units of 500 ms.
    int32_t interval = 0;
    timeout transaction_timer;
    // Host name the destination's addresses came from: the expected TLS
    // peer name.
    str peer_name;
    // The text last sent as a datagram: what the settled record sends again.
    str sent_text;
    // The media port of its call leg the message last named; 0 for none.
    int32_t media_port = 0;
    // An answer sent once and not kept: erased as soon as it has gone out,
    // never settled.
    bool stateless = false;
};

// Packet number to record; numbers are negative and count down, so the map's
// order is newest first. Log lines show numbers negated.
extern std::map<int32_t, pending_packet>& pending_packets;
// Call-ID to packet number, one entry per record of either form, equal keys
// in the order they were added. The keys are own copies, so that a record
// keeps no received packet alive through its Call-ID.
extern std::multimap<str, int32_t>& pending_packets_by_callid;
// The last packet number given out (0 before the first); the next is one
// below it, and after the most negative number the count starts again at -1.
extern int32_t last_pending_packet_number;

// At most this many records are kept: past it, the oldest records that only
// absorb repeats (their transaction complete, or an answer of ours kept for
// a repeated request) are dropped, with a log line a minute while it lasts;
// records still waiting for an answer are never dropped. A flood of requests
// that need answers kept must not take the host's memory.
extern int32_t pending_packet_limit;
// Records dropped at the limit.
extern uint64_t pending_packets_dropped;
// The default of pending_packet_limit.
constexpr int32_t default_pending_packet_limit = 20000;
// Takes pending_packet_limit from setting sip_transaction_records; a
// value that is no positive number gives the default.
void read_pending_packet_limit() REQUIRES(srv_run_mutex);

// Takes the next packet number (-1, -2, ...), creates its record, links it
// under the Call-ID and sets interval to 1. Past pending_packet_limit it
// arms a run of trim_pending_packets on the engine timer queue.
int32_t create_pending_packet(const str& call_id) REQUIRES(srv_run_mutex);
// Drops the oldest records that only absorb repeats until the limit holds.
void trim_pending_packets() REQUIRES(srv_run_mutex);
void link_pending_packet(const str& call_id, int32_t number) REQUIRES(srv_run_mutex);
// Removes the index entry and the record, full or settled; the number of
// records erased.
int erase_pending_packet(int32_t number, const str& call_id) REQUIRES(srv_run_mutex);
// Every record of either form and the index.
void clear_pending_packets() REQUIRES(srv_run_mutex);
// Records of either form.
size_t pending_record_count() REQUIRES(srv_run_mutex);
// The full record of that number, or null (also for a settled one).
pending_packet* find_pending_packet(int32_t number) REQUIRES(srv_run_mutex);
// True when the record's message must not leave over an insecure transport.
bool refuse_insecure_transport(const pending_packet& packet);
