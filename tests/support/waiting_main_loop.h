// The control half's main loop on a thread of its own, each wait a minute
// long, as the server runs it between events: a client that another thread
// asks to connect must wake it, or its socket is watched only when that
// wait ends. The loop lets go of ctrl_run_mutex only while it waits, so a
// test that holds the mutex after started() knows the loop is waiting.
#pragma once
#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/run_server.h"
#include "tests/support/network_namespace.h"

class waiting_main_loop {
public:
    waiting_main_loop() : was_single_threaded(single_threaded)
    {
        single_threaded = false;
        loop = std::thread([this] {
            mutex_guard guard(ctrl_run_mutex);
            run_server_cycle(0);
            looping = true;
            while (!stop) run_server_cycle(60000);
        });
    }
    ~waiting_main_loop()
    {
        stop = true;
        wake_run_server();
        loop.join();
        single_threaded = was_single_threaded;
    }
    waiting_main_loop(const waiting_main_loop&) = delete;
    waiting_main_loop& operator=(const waiting_main_loop&) = delete;

    bool started()
    {
        return wait_until([this] { return looping.load(); }, std::chrono::seconds(10));
    }

private:
    const bool was_single_threaded;
    std::atomic<bool> looping{false}, stop{false};
    std::thread loop;
};
