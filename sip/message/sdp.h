// Session descriptions (SDP) as plain values: sdp holds one description and
// m_line one of its media descriptions. The message parser keeps one sdp per
// application/sdp body; call legs and media ports keep, edit, compare and
// write a local and a remote one per port.
#pragma once
#include <vector>

#include "core/string/str.h"

// The four direction lines, recognised only as these exact whole lines.
extern const str s_a_recvonly;
extern const str s_a_sendonly;
extern const str s_a_inactive;
extern const str s_a_sendrecv;
// The start of an SDES key line ("a=crypto:..." or the bare "a=crypto").
extern const str s_a_crypto;
// Roles a call leg gives its descriptions (sdp::type).
extern const str s_offer;
extern const str s_answer;

// One media description. Only what the media code needs is split into
// fields; every other line of the section is kept whole and in order so that
// it can be written back unchanged.
class m_line {
public:
    str media;                // "audio", "video", "image", ...
    str port;                 // as text: may carry "/count" or a placeholder
    str protocol;             // "RTP/AVP", "RTP/SAVP", "udptl", ...
    std::vector<str> formats; // payload type numbers or format names
    std::vector<str> lines;   // every other line of the section, whole
    str direction;            // "a=sendrecv", ... or empty; never written

    // Value of the first attribute line named exactly name; empty if none.
    str get_attribute(const str& name) const;
    // Values of all attribute lines named exactly name, in order.
    std::vector<str> get_attributes(const str& name) const;
    // Value of the first rtpmap line for the payload type; empty if none.
    str get_rtpmap(int payload_type) const;
    // Erases the first rtpmap line for the payload type, nothing else.
    void remove_rtpmap(int payload_type);
    // Value of the first ptime line; empty if none.
    str get_ptime() const;
};

class sdp {
public:
    str type;               // s_offer, s_answer or empty; set only by the call leg
    str user;               // origin field 1
    str session_id;         // origin field 2
    str session_version;    // origin field 3
    str origin_address;     // origin field 6
    str timing;             // whole "t=" value
    str session_name;       // whole "s=" value
    str bandwidth;          // whole "b=" value, or empty
    str connection_address; // "c=" field 3 (address with any "/ttl")
    str connection;         // the whole session "c=" value as received; never written
    std::vector<str> attributes; // session "a=" lines, whole, directions excepted
    std::vector<m_line> m_lines;

    // As after clear(): a fresh local description with a new random id.
    sdp();
    // Parsed from SDP text; parsing never fails.
    explicit sdp(const str& text);

    void clear();
    // Replaces every field with what the text holds; type ends up empty.
    void parse(const str& text);

    // The text to send, with address placeholders for the address family and
    // the local addresses. Without keep_crypto, "a=crypto" lines are left out
    // of media sections and "RTP/SAVP" goes out as "RTP/AVP".
    str serialize(bool keep_crypto) const;
    // Equal when both would be written alike without keys.
    bool operator==(const sdp& other) const;
    bool operator!=(const sdp& other) const { return !(*this == other); }

    // Direction word of the first audio section ("sendonly", ..., or empty
    // when it has none); "sendrecv" when there is no audio section.
    str get_audio_direction() const;
    // Sets the direction of every audio section to "a=" + word.
    void set_audio_direction(const str& word);
    // No media sections, or the first one has no formats.
    bool no_media() const;
    // Value of the first session-level attribute line named exactly name.
    str get_attribute(const str& name) const;
    // Port text of the first section of that media type; empty if none.
    str get_port(const str& media) const;
};
