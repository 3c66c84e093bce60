// The RTP thread: one loop that reads every media socket of the engine half
// through the poller (any descriptor number), runs the timers of
// rtp_thread_queue (the sending clock, RTCP reports) when they fall due
// whatever the input load, answers ICE connectivity checks on the ports'
// IPv4 RTP sockets, and measures its own load: new calls are refused above
// the performance limit, and well above it this thread drops a call. It
// holds srv_run_mutex except while it waits.
#pragma once
#include <atomic>

#include "core/string/str.h"
#include "runtime/sync/half_mutexes.h"

class call_port;
class ip_port;
class rtimestamp;
class udp;

// The thread's main; does not return.
[[noreturn]] void run_morvek_rtp();
// The loop itself, until stop is set (through stop_rtp_loop); for tests,
// which start and end it around their ports.
void run_rtp_loop(const std::atomic<bool>& stop) EXCLUDES(srv_run_mutex);
void stop_rtp_loop(std::atomic<bool>& stop) EXCLUDES(srv_run_mutex);

// Closes a socket the loop may watch (a port's RTP, RTCP or T.38 socket, a
// pass-through stream's): it leaves the poller first, while its number is
// still its own, and the loop does not take that number out again, since it
// may name another thread's socket by then. Announce the change as well.
void close_media_socket(udp& socket) REQUIRES(srv_run_mutex);
// A port's media sockets were opened or closed: the loop watches the new
// set from its next pass and is woken for it at once.
void media_sockets_changed(int slot) REQUIRES(srv_run_mutex);
// A music-on-hold stream opened its sockets: the loop adds them at once.
void music_sockets_changed();
// The multicast sending sockets were made anew.
void multicast_sockets_changed() REQUIRES(srv_run_mutex);

// Accounts one cycle: the work between the end of the previous wait and the
// start of this one, and the wait. Above the drop threshold, with more than
// a second counted, ends one sending call, at most one every 2 s.
void performance_statistics(const rtimestamp& previous_end, const rtimestamp& wait_start, const rtimestamp& now)
    REQUIRES(srv_run_mutex);
// The load in percent as last computed, and the number of ports when a call
// was last dropped for load. Any thread.
void get_media_load(int& load, int& last_numcalls);
// The load over the period since the previous call, rounded; starts a new
// period. 0, and nothing changed, when nothing was counted. Any thread.
int take_media_cpu_usage();
// Forgets every count and the last drop, as at process start; for tests.
void reset_media_load() REQUIRES(srv_run_mutex);

// An ICE connectivity check or answer read from a port's RTP socket of
// either family:
// a check that authenticates is answered, with a triggered check of our
// own, from the socket it came in on; the first answer to our checks asks
// the control half to start DTLS. True when it did that, in which case the
// datagram goes no further.
bool serve_ice(call_port& port, udp& socket, const str& data, const ip_port& source) REQUIRES(srv_run_mutex);
