// Music on hold. Every port has a moh_file: an audio file played in a loop,
// started where it would be had it played since the process started (so
// callers on hold with the same file hear the same moment), or a live RTP
// stream an outside music server sends to a UDP port ("rtp:PORT:CODEC").
// One moh_rtp per UDP port decodes the stream into a ring of 1024 samples
// that every listener reads at its own position, so a stream is received
// and decoded once however many ports play it. The RTP thread reads the
// streams' sockets and hands their datagrams to on_rtp. Under
// srv_run_mutex; the ring also under moh_rtps_mutex, a leaf lock.
#pragma once
#include <cstdint>
#include <map>

#include "core/string/str.h"
#include "media/codecs/codec.h"
#include "media/codecs/read_file.h"
#include "runtime/clock/timestamp.h"
#include "runtime/net/ip_port.h"
#include "runtime/net/udp_socket.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"

class moh_file {
public:
    enum : int { file_source = 0, rtp_source = 2 };

    // A file path, or "rtp:PORT:CODEC" with an optional fourth field, the
    // address of the music server whose packets are taken besides those
    // from loopback.
    void open(const str& new_source) REQUIRES(srv_run_mutex);
    void close();
    bool is_open() const { return !source.empty(); }
    // len bytes of 16-bit samples; fewer (nothing) when the source has none.
    str get_10ms(int len) REQUIRES(srv_run_mutex);

    int type = file_source;
    str source;
    int16_t position = 0;
    read_file reader;
    bool restart = false;
    int port = 0;
};

class moh_rtp {
public:
    static constexpr int ring_samples = 1024;
    // A second sender on the same port is heard only after the first has
    // been silent this long.
    static constexpr int sender_switch_ms = 100;

    moh_rtp() = default;
    moh_rtp(const moh_rtp&) = delete;
    moh_rtp& operator=(const moh_rtp&) = delete;

    bool is_open() const { return socket4.open() || socket6.open(); }
    // Binds the sockets of the address families in use on the wildcard
    // address; false when none could be bound.
    bool open(int udp_port) REQUIRES(srv_run_mutex);
    void set_codec(const str& name) REQUIRES(srv_run_mutex);
    // Packets are taken from loopback and from this address (empty: none).
    void set_sender(const str& address_bytes) REQUIRES(srv_run_mutex) { allowed_sender = address_bytes; }
    // One datagram of the stream's sockets, from source, at now.
    void on_rtp(const str& packet, const ip_port& source, const rtimestamp& now) REQUIRES(srv_run_mutex);
    // count samples for one listener, whose position moves on.
    str get_samples(int16_t& listener_position, bool restart_listener, int count) REQUIRES(srv_run_mutex);

    udp socket4;
    udp socket6;
    int16_t samples[ring_samples] GUARDED_BY(moh_rtps_mutex) = {};
    int16_t write_position GUARDED_BY(moh_rtps_mutex) = 0;
    int port = 0;
    int codec_number = 0;
    str ssrc;
    rtimestamp last_packet;
    codec decoder;
    str allowed_sender;

    static mutex moh_rtps_mutex;
};

// The streams by UDP port; created on first use, never removed.
std::map<int, moh_rtp>& moh_rtps() REQUIRES(srv_run_mutex);
// Read without a lock, for the memory report.
int moh_rtps_size();
// Counts every opening of a stream's sockets, so that the RTP thread knows
// to watch them.
extern int moh_sockets_generation;
// Milliseconds on the clock file sources are aligned to; a seam for tests.
extern int64_t (*moh_clock_ms)();
