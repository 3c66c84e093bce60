// handle_sip_packet: the one entry of every received SIP packet. It drops
// black-listed sources, blocked user agents and (when asked) requests for
// foreign domains, books requests for flood and scan black-listing, answers
// keep-alives, and hands the rest to the request or response router.
#pragma once
#include <cstdint>
#include <map>
#include <set>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class ip_port;
class sip_message;

// The engine's domain names (aliases included) to their domain number; filled
// by the ReplicateDomains command.
extern std::map<str, int>& srv_domain_aliases;
// Packets that passed the filters.
extern uint64_t sip_receive;
// The same by the domain each was handled for: its call leg's, its
// carrier's trunk's or the one it names (sip_packet_domain). Keep-alives and
// packets of no domain are counted in sip_receive alone. One counter a
// domain that has had a packet.
extern std::map<int, uint64_t>& sip_receive_by_domain;

// Where the intake hands messages on, and what it asks of the call legs, the
// trunks and the repetition check: the layers above the transport, joined by
// the start-up wiring. A null router drops the message with a log line, a
// null lookup answers "nothing found" (no call leg, no trunk, no repetition).
struct sip_intake_functions {
    void (*travel_forward)(sip_message& request, const str& packet, bool webrtc) = nullptr;
    void (*travel_backward)(sip_message& response, bool webrtc) = nullptr;
    // Call-leg slot (0 to 511) of the Call-ID and tags, or -1.
    int (*find_port)(const str& call_id, const str& local_tag, const str& remote_tag) = nullptr;
    // Call-leg slot of the dialog the Call-ID and both tags name (a request
    // that carries our tag belongs to no other), or -1.
    int (*find_dialog)(const str& call_id, const str& local_tag, const str& remote_tag) = nullptr;
    // The domain of the call leg in the slot; 0 for none.
    int (*port_domain)(int slot) = nullptr;
    // Key of the engine trunk the request belongs to; empty for none.
    str (*find_trunk)(const sip_message& request) = nullptr;
    // True when the message repeats one already handled.
    bool (*message_repetition)(const sip_message& message, const str& transport) = nullptr;
};
extern sip_intake_functions sip_intake;

// Socket name, packet text, source, transport text ("udp", "tcp", "tls") and
// the WebRTC flag.
void handle_sip_packet(const str& socket_name, const str& packet, const ip_port& source, const str& transport,
                       bool webrtc) REQUIRES(srv_run_mutex);

// The blocked user agents of a setting text: space-separated tokens, a token
// in double quotes may hold spaces. display gets each entry in double quotes,
// sorted and joined by single spaces.
void parse_blocked_user_agents(const str& text, std::set<str>& agents, str& display);
// How heavily a message counts towards flood black-listing.
int request_weight(const sip_message& message);
