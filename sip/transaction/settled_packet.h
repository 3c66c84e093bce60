// settled_packet: the compact form a pending packet takes once nothing is left
// to do for it but absorb repeats until its transaction time runs out. It
// keeps the keys a repeat is matched by and the wire text to send again, not
// the parsed message, so that the many records a busy server holds for 32 s
// stay small. Shares the packet numbers and the Call-ID index with the full
// records. Everything here is engine state: srv_run_mutex held.
#pragma once
#include <cstdint>
#include <map>

#include "runtime/sync/half_mutexes.h"

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/transport_type.h"

class pending_packet;

class settled_packet {
public:
    // Part of the texts below; the Call-ID index key shares it.
    str call_id;
    // The local socket the text left by.
    str socket_key;
    transport_type transport;
    int32_t destination_port = 0;
    uint32_t cseq = 0;
    // Status of a response, 0 for a request.
    int32_t status = 0;
    // Call leg slot, -1 for none: chooses where the packet log shows a resend.
    int16_t port_slot = -1;
    bool is_request = false;
    // As for the full record: a final response or ACK was seen.
    bool completed = false;
    // When the record ends; empty when the full record had no transaction
    // timer running, and then it ends only when erased.
    rtimestamp due;

    // The texts kept, all in one buffer: one block per record instead of one
    // per field, and nothing that shares the buffer of a received packet. A
    // text found in the wire text (the Call-ID, tags, the top Via of an
    // answer) is kept as a place in it rather than a second time.
    str wire_text() const { return part(0); }
    str from_tag() const { return part(1); }
    str cseq_method() const { return part(2); }
    // Method of a request; empty for a response.
    str method() const { return part(3); }
    // Our branch of a request (a later CANCEL takes it).
    str branch() const { return part(4); }
    // For a response, the top Via of the request it answers: a repeat of
    // that request is known by it.
    str answered_via() const { return part(4); }
    // The line of the status page: method and URI, or status and reason.
    str summary() const { return part(5); }
    ip_port destination() const { return ip_port(part(6), destination_port); }

    // Fills the texts, in the order of the accessors above, then the Call-ID.
    void set_texts(const str (&texts)[8]);

private:
    str part(int index) const;

    str texts;
    // Where each text starts in the buffer, and its length.
    int32_t starts[8] = {};
    int32_t lengths[8] = {};
};

// Packet number to settled record, as pending_packets holds the full ones.
extern std::map<int32_t, settled_packet>& settled_packets;

// Turns the full record of that number into a settled one when nothing is
// left to do for it but absorb repeats: its transaction is complete (a final
// response to our request, the ACK of our INVITE response) or it is an
// answer or ACK of ours that has gone out and is not repeated; its time-out
// would only erase it; no retransmission is armed and no routing target is
// left to fail over to. True when the record is settled afterwards.
bool settle_pending_packet(int32_t number) REQUIRES(srv_run_mutex);
// The settled record of that number, or null.
settled_packet* find_settled_packet(int32_t number) REQUIRES(srv_run_mutex);
// How long an INVITE transaction absorbs repeats once its final answer is
// in (our INVITE answered, our answer acknowledged): 64*T1, RFC 6026 Timers
// L and M, RFC 3261 Timer D. Its record was armed for the ring time and its
// margin, which it needs only while the answer is awaited.
constexpr int answered_invite_keep_ms = 32000;
// The settled record of that number ends within ms from now, or sooner when
// its own time comes first.
void end_settled_packet_within(int32_t number, int ms) REQUIRES(srv_run_mutex);
// Sends the kept text again (UDP only; on a stream the peer already has it)
// and shows it in the packet log with the direction label.
void resend_settled_packet(const settled_packet& packet, const str& direction) REQUIRES(srv_run_mutex);
// Erases the settled record (not its index entry); the number erased.
int erase_settled_packet(int32_t number) REQUIRES(srv_run_mutex);
// Empties the settled records and their expiry queue.
void clear_settled_packets() REQUIRES(srv_run_mutex);
