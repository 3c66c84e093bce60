// RTP sending of the media ports. One sending clock serves every port: a
// single 10 ms timer on rtp_thread_queue gives each sending port 10 ms of
// credit, and a port sends a packet whenever its credit reaches its packet
// time. Ports in RTP pass-through mode are skipped by the clock; their
// source's receive path relays each packet at once (send_passthrough).
// Every function runs with srv_run_mutex held, the clock on the RTP thread.
#pragma once
#include <cstdint>

#include "core/string/str.h"
#include "media/ports/stream_lock.h"
#include "runtime/clock/timestamp.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/timer/timeout.h"

class call_port;

constexpr int rtp_header_bytes = 12;
constexpr int comfort_noise_payload_type = 13;
// Batches of a held call between two comfort-noise packets.
constexpr int hold_keepalive_batches = 100;
// Packets of silence a port leaves out in a row before it sends one.
constexpr int max_silence_skips = 50;
// A late clock serves the ticks it missed at once, up to this many (200 ms:
// more than the 15 frames a queue can hold, so nothing queued is lost).
// Ticks beyond are not sent but still move every port's RTP clock on, and
// are logged, so the peer sees a gap at the right time, not a time shift.
constexpr int max_catch_up_ticks = 20;
// First RTCP and keep-alive check after the start of sending, then the period.
constexpr int first_report_ms = 100;
constexpr int report_period_s = 5;

// The destination has shown itself: the stream latched to its host, ICE
// validated it, or the peer's signalling showed the SDP address. Media to
// anywhere else would let one INVITE aim a stream at a third party.
bool destination_shown(const call_port& port) REQUIRES(srv_run_mutex);
// The address has shown itself to the port: the stream latched to it, or
// the peer's signalling showed it as the SDP address. RTCP and STUN answers
// to any other address get no more than the short burst.
bool address_shown(const call_port& port, const str& address) REQUIRES(srv_run_mutex);

// Due time of the next tick; empty while the clock is stopped.
extern rtimestamp rtp_batch_clock GUARDED_BY(srv_run_mutex);
extern timeout rtp_batch_timer;

// Makes a port send (nothing for a port with a final state of 300 or more)
// and runs the clock at once when it is not running.
void start_sending(call_port& port) REQUIRES(srv_run_mutex);
// The clock tick: the callback of rtp_batch_timer.
void next_rtp_batch() REQUIRES(srv_run_mutex);
// Starts the clock when it is not running.
void restart_rtp_clock() REQUIRES(srv_run_mutex);
// The port timer: RTCP report and the keep-alive of a silent relay.
void port_report_tick(int32_t slot) REQUIRES(srv_run_mutex);

// The 12 header bytes: version 2, marker and payload type, the low 16 bits
// of the sequence count, the timestamp and the SSRC as stored.
str rtp_header(bool marker, int payload_type, int sequence, int32_t timestamp, const str& ssrc);
// Samples of RTP clock in a packet of that many milliseconds, never below
// one 10 ms frame.
int packet_samples(int packet_ms);
