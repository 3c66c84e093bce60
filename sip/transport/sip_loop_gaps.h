// How long the SIP thread goes between two waits on its poller. While it
// serves a pass, or waits for srv_run_mutex after its poller woke it, no
// socket is read: a burst then fills the receive buffers, and once a buffer
// is full the system drops what follows. The longest gap of the last minute
// is kept for the memory report, so that an administrator sees a stall;
// single long gaps are logged with what the thread spent them on.
#pragma once
#include <atomic>
#include <cstdint>

#include "runtime/sync/half_mutexes.h"

// The largest value recorded over the last window_seconds, kept per second
// in a ring, so that an old maximum drops out without a scan of the samples.
// One thread records; any thread may read (a reading may be a moment old).
class recent_maximum {
public:
    static constexpr int window_seconds = 60;

    // A value (at most 2^32 - 1; larger ones are held there) in the second
    // of a steady clock.
    void record(int64_t second, uint64_t value);
    // The largest value recorded within window_seconds up to and including
    // that second; 0 when none was.
    uint64_t longest(int64_t second) const;
    void clear();

private:
    // Second and value packed into one word (second in the upper half), so
    // a reader never pairs one second's value with another's second.
    std::atomic<uint64_t> slots[window_seconds] = {};
};

// What one gap of the SIP loop was spent on, in microseconds.
struct sip_loop_gap {
    int64_t total_us = 0;       // from the end of one wait to the next wait
    int64_t mutex_wait_us = 0;  // of it, waiting for srv_run_mutex
    // Of it, the thread's own processor time: a gap far longer than that
    // was spent waiting (a lock, or the system running other threads).
    int64_t cpu_us = 0;
    int datagrams = 0;          // datagrams served in the pass
};

// The longest gap of the SIP loop over the last minute, in milliseconds
// (rounded up, so a gap of any length above 0 never reads 0).
int longest_sip_loop_gap_ms();
// Forgets the gaps recorded so far (tests start afresh with it).
void forget_sip_loop_gaps();
// Records one gap, taken by the loop at the start of its wait, and logs a
// gap of long_sip_loop_gap_ms or more, or one with a wait for the mutex of
// long_sip_mutex_wait_ms or more (a holder that keeps the loop from its
// sockets that long is worth naming even when the pass itself was short).
void note_sip_loop_gap(const sip_loop_gap& gap);
// Called by the loop as soon as it holds srv_run_mutex after a wait: with
// the mutex's debug mode on, a wait of long_sip_loop_gap_ms or more writes
// the mutex's report, whose history then still names the call sites of the
// thread that held it.
void note_sip_mutex_wait(int64_t wait_us) REQUIRES(srv_run_mutex);
constexpr int long_sip_loop_gap_ms = 50;
constexpr int long_sip_mutex_wait_ms = 20;

// Called by the loop once per pass, at its end, while set: a test stalls
// the loop with it. Set and called with srv_run_mutex held.
extern void (*sip_loop_pass_hook)() GUARDED_BY(srv_run_mutex);
