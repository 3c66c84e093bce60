// A turn at a half's mutex for the one thread that must not wait long for
// it: the SIP loop, which alone reads the SIP sockets. A plain mutex gives no
// turns: a thread that runs a long series of work under it (the engine timer
// thread with a queue of due entries, the engine's command queue during a
// registration storm) and releases it between two pieces takes it straight
// back before the woken waiter has even run. So the waiter says it waits,
// and such a holder steps out between two pieces until the waiter got in.
#pragma once
#include <atomic>

#include "runtime/sync/thread_annotations.h"

class mutex;

class mutex_turn {
public:
    // Around the waiter's lock: waiting() before it, got() once held.
    void waiting() { wanted.fetch_add(1, std::memory_order_relaxed); }
    void got() { wanted.fetch_sub(1, std::memory_order_release); }
    bool waited_for() const { return wanted.load(std::memory_order_acquire) > 0; }

    // For a holder at depth one between two pieces of work: releases the
    // mutex and, while the waiter is waiting, leaves it free until the
    // waiter took it (for at most longest_turn_us, so a waiter the system
    // does not run holds nobody up); then takes it again.
    void give(mutex& held, const char* tag, int step) NO_THREAD_SAFETY_ANALYSIS;

    static constexpr int longest_turn_us = 2000;

private:
    std::atomic<int> wanted{0};
};

// The SIP loop's turn at srv_run_mutex.
extern mutex_turn& sip_loop_turn;
