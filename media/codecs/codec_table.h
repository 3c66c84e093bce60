// The codec table: the engine's own numbers for the audio formats it knows
// and their rtpmap names, the static RTP payload types (default_codec_map),
// the payload type map of a call (codec_map) and the installation's codec
// preference list. Codec numbers never leave the engine; SDP and reports
// carry the rtpmap name or the payload type.
//
// No lock of its own: init_codec_names runs before the threads start, and
// every later use runs in the engine half with srv_run_mutex held.
#pragma once
#include <map>
#include <vector>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/thread_annotations.h"

// The numbers init_codec_names gives the built-in formats, in its order.
// Names learned later from peers' rtpmap lines get first_learned and up.
struct codec_id {
    enum : int {
        linear = 0,  // 16-bit samples at 8000/s, host byte order; no name
        telephone_event = 1,
        pcmu = 2,
        pcma = 3,
        gsm = 4,
        g726_32 = 5,
        g722 = 6,
        g729 = 7,
        cn = 8,
        l16 = 9,   // big-endian
        l16l = 10,  // little-endian
        l16b = 11,  // big-endian
        first_learned = 12,
    };
};

// The payload types of one call and the codecs its peer listed. A plain
// value: a port's map is copied with the port.
struct codec_map {
    std::map<int, int> codec_of_payload_type;
    std::map<int, int> payload_type_of_codec;
    // The codec numbers in the order the peer's media description lists
    // them; the SDP reader appends, only clear empties it.
    std::vector<int> codec_list;

    // -1 when the payload type is not mapped.
    int get_codec(int payload_type) const;
    // -1 when the codec is not mapped.
    int get_payload_type(int codec) const;
    // Maps both ways, replacing earlier values under the same keys. Nothing
    // else goes: a codec that had the payload type before still maps to it.
    void add(int payload_type, int codec);
    void clear();
};

// The static payload types: 0, 8, 3, 96, 9, 101, 18 and 13 (not 2).
extern codec_map& default_codec_map;
// The codec list of default_codec_map: the codecs of the setting
// codec_preference in its order, telephone-event always last. Each port
// starts from a copy of it.
extern std::vector<int>& codec_preference;

// The number of an rtpmap text ("PCMU/8000", "opus/48000/2"), registering it
// when its key is new. The key is the text lower-cased, without a channel
// count, with "g729a/8000" taken as "g729/8000"; the name kept for a new
// number is the text exactly as passed the first time.
int register_codec(const str& rtpmap) REQUIRES(srv_run_mutex);
// The codec a setting or command names: a payload type number (-1 when
// default_codec_map does not map it), an rtpmap name without its rate, or an
// alias such as "ulaw"; 0 for anything else.
int codec_from_name(const str& text) REQUIRES(srv_run_mutex);
// The registered rtpmap text; empty for 0 and numbers never registered.
str codec_name(int codec) REQUIRES(srv_run_mutex);
// get_codec and get_payload_type on default_codec_map.
int default_codec(int payload_type) REQUIRES(srv_run_mutex);
int default_payload_type(int codec) REQUIRES(srv_run_mutex);

// Registers the built-in names in the order of codec_id and fills
// default_codec_map. Once at start-up; again changes nothing.
void init_codec_names() REQUIRES(srv_run_mutex);
// Rebuilds codec_preference from setting codec_preference: each blank
// separated word through codec_from_name, unmapped numbers left out, then
// telephone-event.
void init_codec_preference() REQUIRES(srv_run_mutex);

// Empties the table and default_codec_map as before start-up, so that a test
// sees the numbering of a fresh process.
void clear_codec_table() REQUIRES(srv_run_mutex);
