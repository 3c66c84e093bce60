// sip_message: one SIP request or response, parsed from received text
// (sip_message_parser.cpp), built by the engine, and written for the wire with
// local addresses filled in (sip_message_writer.cpp). A plain value: the
// transport facts and the senders' routing and credential wishes travel with it.
#pragma once
#include <cstdint>
#include <vector>

#include "core/string/str.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/transport_type.h"
#include "runtime/sync/half_mutexes.h"
#include "sip/message/from_to_spec.h"
#include "sip/message/header.h"
#include "sip/message/sdp.h"
#include "sip/message/sip_uri.h"

class sip_message {
public:
    // An empty response (status 0).
    sip_message();
    // Parsed from text. A text without Content-Length has no body.
    explicit sip_message(const str& text);
    // Parsed with the framing of the transport the text came over: a UDP
    // datagram without Content-Length keeps its body to the end of the datagram
    // (RFC 3261 §18.3); other transports frame by Content-Length alone. Sets
    // transport.
    sip_message(const str& text, transport_type arrived_over);
    // A response to the request: dialog and transaction fields copied, the
    // rest new; no Max-Forwards, no request URI, no Contact.
    sip_message(int status_code, const str& reason_phrase, const sip_message& request);
    // A new request; an empty CSeq method means the method itself.
    sip_message(const str& request_method, const from_to_spec& from_value, const from_to_spec& to_value,
                const str& call_id_value, const str& cseq_method_value);
    sip_message(const sip_message& other);
    sip_message& operator=(const sip_message& other);
    ~sip_message();

    // A request without method, or a response without status.
    bool empty() const;

    // Header lookups by name (ASCII case ignored). Headers held in fields are
    // answered from them; address lists only by get_header_values.
    str get_header(str_view name) const;
    std::vector<str> get_header_values(str_view name) const;
    // Among the other headers, the last received of that name (or compact
    // name; give the empty text for none) comes first, then those added in
    // code in the order they were added.
    str get_other_header(str_view name, str_view compact_name) const;
    // Every match in that order; with split, each value cut at the separator
    // into its non-empty fields.
    std::vector<str> get_other_headers(str_view name, str_view compact_name, bool split,
                                       char separator) const;

    // Stores one header line: typed fields for the headers that have one,
    // other_headers for the rest; an empty name is dropped.
    void add_header(const str& name, const str& value);
    // Appended after every other header, without any check.
    void add_other_header(const str& name, const str& value);
    // Replaces every header of that name (and any entry without a name).
    void set_other_header(const str& name, const str& value);
    void remove_other_header(const str& name, const str& compact_name);
    // Comma-separated name-address lists; commas inside quotes or angle
    // brackets do not split.
    void add_contact(const str& text);
    void add_route(const str& text);
    void add_record_route(const str& text);
    void add_path(const str& text);
    // Comma-separated Via values; an empty item ends the list.
    void add_via(const str& text);
    // Empties what travelled on the wire; direction, transport facts, flags,
    // credentials, port_slot and domain_id stay.
    void clear();

    // Fills the fields from raw; expects a fresh message. Never fails: what
    // cannot be read keeps its default.
    void parse();
    // The wire text for a destination (4 or 16 address bytes), the transport
    // of the packet and the local media port of the message's call leg (0 for
    // none). Address headers are rebuilt, Content-Length computed and the
    // address placeholders filled in for the local socket facing the
    // destination. The message is not changed.
    str serialize(const str& destination, transport_type packet_transport, int media_port) const
        REQUIRES(srv_run_mutex);

    bool is_request = false;
    str raw;                    // text the message was parsed from
    ip_port source;             // peer it came from (set by the intake)
    transport_type transport;   // transport it came over
    str socket_name;            // local socket or connection it came or leaves by
    str received;               // received parameter the intake put into the top Via
    str trunk_key;              // engine trunk of a request
    str branch;                 // ";branch=z9hG4bK-" and the id the sender assigned
    str method;                 // "SIP/2.0" in a response
    sip_uri request_uri;
    str version;                // third word of a received request line; never written
    int status = 0;
    str reason;
    from_to_spec from;
    from_to_spec to;
    str call_id;
    uint32_t cseq = 0;
    str cseq_method;
    str expires;                // as text; empty when absent
    int max_forwards = 70;
    bool local_response = false;  // made up by the engine for a timed-out request
    bool invite_ack = false;      // ACK of a failed INVITE or CANCEL: INVITE branch
    int auth_attempts = 0;        // resent with credentials this often
    bool strict_route = false;    // the request URI is the next hop
    str outbound_proxy;           // next hop when neither route nor strict routing decides
    bool require_secure = false;  // refuse insecure transports
    str route_steps;              // routing targets of the sender, CRLF-ended lines
    bool authenticated = false;
    uint32_t timeout_seconds = 0; // transaction time-out; below 1 means 32 s
    str auth_user;
    str auth_password;
    str auth_realm;  // the realm the credentials answer; empty: any
    int port_slot = -1;           // call leg slot, -1 for none
    int domain_id = 0;            // tenant log that also gets this message's lines
    std::vector<str> vias;        // topmost first
    std::vector<from_to_spec> routes;
    std::vector<from_to_spec> record_routes;
    std::vector<from_to_spec> paths;
    std::vector<from_to_spec> contacts;
    // Received headers in the order they arrived, then those added in code.
    // Written in this order (RFC 3261 §7.3.1); looked up last-received first.
    std::vector<header> other_headers;
    str content_type;
    std::vector<sdp> sdps;        // application/sdp bodies
    std::vector<str> bodies;      // every other body

private:
    // What a header name stands for: one of the fields, Content-Length, any
    // other header, or no header at all (the empty name).
    enum class header_kind { none, other, content_length, from, to, call_id, cseq, content_type, contact, expires,
                             route, record_route, path, via, max_forwards };
    static header_kind kind_of(const unsigned char* name, int length);
    void store_field(header_kind kind, const str& value);
    void store_line(const str& text, int name_start, int name_length, int value_start, int value_length,
                    int& body_length, bool& length_given);
    void parse_text(bool datagram);
    void store_body(const str& body);
    void store_multipart(const str& body);
    void forget_other_header(int index);
    int received_in_list() const;

    // How many entries at the front of other_headers came from received text.
    int received_headers = 0;
};

// The number at the start of a header value: blanks skipped, an optional
// "+", then digits up to the first other byte; 0 without digits. A value too
// large for the result reads as its largest value instead of wrapping, so
// "4294967301" never becomes 5 (CSeq, Expires, Retry-After).
uint32_t read_header_unsigned(const str& value);
// The same with an optional "-" after the "+", clamped to the int range
// (status code, Content-Length, Max-Forwards).
int read_header_int(const str& value);
// Appends the name-address items of a comma-separated list to target.
void split_name_addr_list(std::vector<from_to_spec>& target, const str& text);
