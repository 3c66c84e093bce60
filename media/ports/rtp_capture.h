// rtpcap: a port's packet capture. Datagrams of the call (RTP and RTCP,
// STUN, T.38 and the SIP messages, each as it went on the wire) are buffered
// in time order and written in batches as a classic pcap file with
// synthetic Ethernet, IPv4 or IPv6 and UDP headers; a SIP message is written
// with its secrets hidden. Owned by its port and used under srv_run_mutex
// only.
#pragma once
#include <cstdint>
#include <map>

#include "core/string/str.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/ip_port.h"

// A buffer above this many data bytes is written out.
constexpr int capture_flush_bytes = 20000;
// Data bytes kept while no capture runs: a call's set-up with room to spare.
constexpr int capture_unfiled_bytes = 65536;
// The largest capture file: hours of a call's media both ways (a G.711
// call writes about 25 kB a second), more than a diagnosis needs. A call
// that runs on past it is no longer captured; the file ends whole, since a
// pcap file needs no sizes patched, and the call goes on.
constexpr int64_t longest_capture_bytes = int64_t(256) << 20;

class rtpcap {
public:
    struct packet {
        ip_port src;
        ip_port dst;
        str data;
        // A SIP message: written with its secrets hidden.
        bool signalling = false;
    };

    bool is_active() const { return !file_name.empty() && !full; }
    void add_packet(const str& data, const ip_port& src, const ip_port& dst, const rtimestamp& time,
                    bool signalling = false);
    void add_packet_now(const str& data, const ip_port& src, const ip_port& dst);
    // A SIP message of the call, kept as it went on the wire.
    void add_signalling_now(const str& data, const ip_port& src, const ip_port& dst);
    void set_file(const str& name);
    void close();
    void reset();
    void flush(bool final);

    atimestamp start_wall;
    rtimestamp start_mono;
    str file_name;
    bool first_write = true;
    std::map<uint64_t, packet> packets;
    int buffered = 0;
    // Bytes handed to the file so far; full once they reach the largest
    // capture, which keeps the file name so that the same capture is not
    // started again.
    int64_t written = 0;
    bool full = false;
};

// The 24-byte file header (link type Ethernet) and one record with its
// synthetic headers, at a capture time in microseconds since 1970.
str pcap_file_header();
str pcap_record(uint64_t time_us, const rtpcap::packet& datagram);
// RFC 1071 checksum of the bytes, 0 written as 0xFFFF.
unsigned internet_checksum(const str& bytes);

// Where a flush goes: the file, created (init) with mode 0600 and truncated,
// or appended to. The default writes at once; tests replace it.
extern bool (*capture_write)(const str& file_name, const str& bytes, bool init, bool final);
bool write_capture_file(const str& file_name, const str& bytes, bool init, bool final);
