// The resolver's DNS wire format: the one-question query it sends, and the
// decoding of a response into checked records (names read with bounded
// compression, values already in the text form the cache stores).
// Free functions without shared state; safe on any thread.
#pragma once
#include <cstdint>
#include <vector>

#include "core/string/str.h"

// Record type codes of the resolver (what users pass and the cache keys
// name), not the DNS TYPE numbers.
enum : int {
    dns_code_a = 0,
    dns_code_srv = 1,
    dns_code_cname = 2,
    dns_code_naptr = 3,
    dns_code_aaaa = 4,
};

// DNS TYPE numbers the resolver reads.
enum : int {
    dns_rr_a = 1,
    dns_rr_cname = 5,
    dns_rr_soa = 6,
    dns_rr_aaaa = 28,
    dns_rr_srv = 33,
    dns_rr_naptr = 35,
};

// A UDP datagram is never longer; anything longer is not a DNS answer.
constexpr int max_dns_message = 65535;
// RFC 1035 2.3.4: a name is at most 255 bytes on the wire, a label 63.
constexpr int max_dns_name_wire = 255;
constexpr int max_dns_label = 63;
// Records read per section; far beyond any real answer.
constexpr int max_dns_answer_records = 256;
constexpr int max_dns_authority_records = 64;

// The QTYPE asked for a type code: 33 SRV, 35 NAPTR, 28 AAAA, 1 otherwise.
int dns_query_type(int type_code);

// Header (id, RD set, one question), the name's labels in lower case (each
// trimmed of blanks, tabs, CR and LF; empty labels end the name), QTYPE and
// class IN. Empty when the name has a label over 63 bytes or is over 255
// bytes on the wire, which no server could answer.
str build_dns_query(const str& name, int id, int type_code);
// Bytes 0 and 1, big-endian; missing bytes read as 0.
int dns_message_id(const str& message);

// Reads the name at position into lower-case dotted text (no trailing dot;
// the root is empty) and sets next to the position after the name's own
// bytes. Compression pointers must point strictly before every pointer
// followed so far, which ends every loop; a name longer than 255 wire bytes,
// a reserved label type or the end of the message make the result false.
bool read_dns_name(const str& message, int position, str& name, int& next);
// A name the cache can hold: printable ASCII only. Host names are ASCII
// (international ones travel as "xn--" labels); blanks, CR, LF and other
// control bytes would break the cached fields and lines, and bytes of 128 or
// more (among them the pointer-like 192 and up) are never part of a name a
// user can route to.
bool valid_dns_name(const str& name);

// One answer record of class IN, decoded.
struct dns_record {
    str owner;
    int type = 0;  // DNS TYPE
    int32_t ttl = 0;
    // The cache's text: dotted A, bracketed AAAA, CNAME target, one SRV line
    // "priority weight target port", one NAPTR line; empty when the record
    // is unusable (see problem).
    str value;
    // The target name of a CNAME or SRV record.
    str target;
    enum : int { usable = 0, srv_port_zero = 1, invalid_name = 2, malformed = 3 };
    int problem = usable;
    // The offending name or text, for the log line of an invalid record.
    str offending;
};

struct dns_answer {
    int id = 0;
    int rcode = 0;
    int question_count = 0;
    // The last question (empty and 0 when there is none).
    str question_name;
    int question_type = 0;
    int question_class = 0;
    // Class IN records of the answer section in message order; read only
    // for RCODE 0.
    std::vector<dns_record> answers;
    // RFC 2308 section 5: the smallest of MINIMUM and the record's own TTL
    // over the authority section's SOA records; -1 without one.
    int64_t negative_ttl = -1;
    // False when a record ran past the end of the message or a count
    // promised more than was there; what was read before stays.
    bool complete = true;
};

// False for anything that is not a standard response (QR clear, opcode not
// 0), an RCODE other than 0, 2, 3 or 5, a message over 65535 bytes, or a
// header or question section that does not fit in the message.
bool decode_dns_answer(const str& message, dns_answer& answer);
