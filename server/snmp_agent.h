// The SNMPv1 agent: answers GetRequest from trusted addresses carrying the
// configured community with the system's operating figures (calls, legs,
// registrations, counters, load, memory, uptime, per-trunk figures), each an
// INTEGER under 1.3.6.1.4.1.32473.1. No walks, no sets, no traps.
#pragma once
#include <cstdint>

#include "runtime/sync/half_mutexes.h"

class str;
class udp;
class ip_port;

// The figures other subsystems keep, read through their owners: the wiring
// installs the readers (a boundary), and a reader not set reports 0. Readers
// are called on the control main loop's thread, with ctrl_run_mutex held, and
// take whatever lock guards the owner's counter (srv_run_mutex for the SIP
// packet counts). Alert mails are not counted apart from the others: id 9
// reads 0.
struct snmp_figure_readers {
    int (*total_attempts)() = nullptr;       // calls ended unanswered
    int (*total_calls)() = nullptr;          // calls ended otherwise
    int (*email_sent)() = nullptr;
    int (*email_rejected)() = nullptr;
    uint64_t (*sip_receive)() = nullptr;     // SIP packets received
    uint64_t (*sip_transmit)() = nullptr;    // SIP packets sent
    int (*rtp_timeout_count)() = nullptr;
    int (*call_timeout_count)() = nullptr;
    int (*media_load)() = nullptr;           // media CPU load in percent
};
extern snmp_figure_readers snmp_figures;

// One datagram from a socket of snmp_sockets: at most
// one response goes back through the same socket to the source.
void snmp_input(udp& socket, const str& datagram, const ip_port& source) REQUIRES(ctrl_run_mutex);
// The response snmp_input sends for a datagram; empty when nothing is sent.
str snmp_answer(const str& datagram, const ip_port& source) REQUIRES(ctrl_run_mutex);

// For a known identifier (the whole TLV: 0x06, length, content) appends its
// binding to bindings and answers true; false for an unknown one.
bool snmp_lookup(const str& identifier, str& bindings) REQUIRES(ctrl_run_mutex);
// One sub-identifier of an identifier's content from position on (which it
// advances): 0 when no byte is left. False when the sub-identifier runs past
// the end, begins with the padding byte 0x80 or does not fit 32 bits.
bool snmp_decode_number(const str& content, int& position, uint32_t& value);
// Appends one binding: SEQUENCE of the identifier TLV as given and the value
// as an INTEGER.
void snmp_encode_value(str& bindings, const str& identifier, int32_t value);
// The shortest two's-complement content bytes of a value (1 to 4 bytes).
str snmp_encode_int(int32_t value);
