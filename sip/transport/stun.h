// stun_packet: one STUN message, built and written for sending or read from
// received bytes, in the classic form (16-byte id) or the cookie form (magic
// cookie and 12-byte id). The SIP ports, the trunks and the media ports' ICE
// checks use it; the caller says which form a message has.
#pragma once
#include <cstdint>

#include "core/string/str.h"

class stun_packet {
public:
    // An empty id is replaced by random lower-case letters and digits: 12 in
    // the cookie form, 16 in the other.
    stun_packet(int message_type, const str& id, bool cookie);
    // Reads received bytes; never fails (what is missing stays empty).
    stun_packet(const str& bytes, bool cookie);

    void parse(const str& bytes);
    void set_integrity_key(const str& key) { integrity_key = key; }
    void set_fingerprint() { want_fingerprint = true_str; }
    // Writes the message into raw and returns a copy of it.
    str serialize();

    // MESSAGE-INTEGRITY must be the last attribute, or the last but one when
    // a FINGERPRINT follows it.
    bool check_integrity(const str& key) const;
    // FINGERPRINT must be the last attribute.
    bool check_fingerprint() const;
    // A MAPPED-ADDRESS value of an IPv4 address: the 4 address bytes as they
    // are and the port. False, with a log line and the outputs untouched, for
    // any other size or family.
    static bool decode_address(const str& value, str& address, int& port);

    str raw;
    str integrity_key;
    // "true" asks serialize for a FINGERPRINT.
    str want_fingerprint;
    int type = 0;
    str transaction_id;
    bool with_cookie = false;

    // Attribute values without their padding, one per known type.
    str mapped_address;       // 0x0001
    str xor_mapped_address;   // 0x0020, built XORed by the caller
    str response_address;     // 0x0002
    str change_request;       // 0x0003
    str source_address;       // 0x0004
    str changed_address;      // 0x0005
    str username;             // 0x0006
    str password;             // 0x0007
    str message_integrity;    // 0x0008, read only: written from integrity_key
    str error_code;           // 0x0009
    str unknown_attributes;   // 0x000A
    str reflected_from;       // 0x000B
    // The MS-TURN types, kept opaque; 0x000F (MAGIC-COOKIE) is written first.
    str attribute_000c;
    str attribute_000d;
    str attribute_000e;
    str attribute_000f;
    str attribute_0010;
    str attribute_0011;
    str attribute_0012;
    str attribute_0013;
    str attribute_0014;
    str attribute_0015;
    str priority;             // 0x0024, read only
    // 0x0025, a flag: "use-candidate" when received, and written with an
    // empty value whenever it is not empty.
    str use_candidate;
    str ice_controlled;       // 0x8029
    str ice_controlling;      // 0x802A, read only
    str fingerprint;          // 0x8028, read only: written from want_fingerprint
    // Two bytes per received comprehension-required type (below 0x8000)
    // that is not one of the above, in order of arrival.
    str unknown_types;
};

// Zero byte, family (1 IPv4, 2 IPv6), port, then the address bytes as given.
str stun_address_value(int family, const str& address, int port);
// Most significant byte first.
str uint32_be(uint32_t value);
// Bytes past the end of the text read as 0 in these.
int get_uint16(const str& text, int offset);
uint32_t get_uint32(const str& text);
// The length field plus the 20-byte header; 0 for fewer than 20 bytes.
int stun_message_size(const str& text);
int stun_message_type(const str& text);
// Bytes 4 to 7 are the magic cookie 0x2112A442.
bool is_stun_packet(const str& text);
// Bytes 24 to 27 are the MS-TURN MAGIC-COOKIE value 0x72C64BC6.
bool has_cookie_72c64bc6(const str& text);
