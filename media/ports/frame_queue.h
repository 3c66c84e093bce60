// outgoing_buffer: one frame queue of a media port. Audio is pushed into a
// port, 10 ms at a time, by whoever produced it (another port's receive
// path, a monitored port's tap, the conference mixer); the sending clock
// takes it out. A fixed ring of 16 slots, never allocating on its own, that
// holds at most 15 frames so that equal read and write positions always mean
// empty. srv_run_mutex held by every user.
#pragma once
#include <cstdint>

#include "core/string/str.h"

// Slots of a frame ring; one stays unused, so at most 15 frames wait.
constexpr int frame_ring_slots = 16;
constexpr int frame_ring_capacity = frame_ring_slots - 1;
// Samples of one 10 ms frame at 8 kHz: the step of the RTP clock per frame.
constexpr int samples_per_frame = 80;
// The engine's codec number of RFC 4733 telephone-events.
constexpr int telephone_event_codec = 1;

// What a queue's source is to the port that owns the queue.
struct obuf_kind {
    enum : int {
        relay = 0,       // the source sends what it receives into this port
        listen = 1,      // this port listens into the source
        conference = 2,  // the conference output for this port itself
    };
};

class outgoing_buffer {
public:
    outgoing_buffer() { reset(); }

    // Free: no key, no frames, voice on. The payloads are dropped too, so
    // nothing of an earlier caller's audio stays in a reused port.
    void reset();
    // Drops the frames; the key and voice stay.
    void out_clear() { read_index = write_index = 0; }
    int out_size() const { return (write_index - read_index + frame_ring_slots) % frame_ring_slots; }
    bool is_free() const { return source_port < 0; }
    bool holds(int source, int kind) const { return source_port == source && source_kind == kind; }

    // Puts a frame in RTP timestamp order (the signed 32-bit difference keeps
    // the order across the wrap of the clock); a frame equal to a queued one
    // goes in front of it. False, and the frame dropped, when 15 wait.
    bool insert_frame(int codec, int32_t timestamp, const str& frame);
    // Puts a frame at the end, 80 samples after the slot before the write
    // position, whatever that slot holds: for sources whose frames arrive in
    // order. False, and the frame dropped, when 15 wait.
    bool append_frame(int codec, const str& frame);
    // Replaces whatever waits by one telephone-event frame: the 4 identity
    // bytes followed by the RFC 4733 event code.
    void set_oob(int32_t timestamp, const str& identity, char event);
    // Keeps only the newest frames, at most keep of them (the start of
    // sending, where older frames would only add delay).
    void keep_newest(int keep);

    // False while a telephone-event relay holds the head of the queue.
    bool voice = true;
    // The key: slot of the source port and its kind; -1 each while free.
    int source_port = -1;
    int source_kind = -1;
    // Oldest frame, and where the next one goes; 0 to 15.
    int read_index = 0;
    int write_index = 0;
    str frames[frame_ring_slots];
    int frame_codecs[frame_ring_slots] = {};
    // RTP clock position of each frame, in samples.
    int32_t frame_timestamps[frame_ring_slots] = {};
};
