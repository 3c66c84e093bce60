// Work on many small files spread over a few threads: opening, reading,
// writing and renaming small files is mostly system calls, which run side
// by side.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

// Runs work(i) for every i below count: on this thread alone below
// fewest_shared, else on up to most_threads threads at once (never more than
// the cores). A thread the system will not give (a process limit) leaves its
// share to the others; this thread always works. The helpers touch nothing
// but what work touches.
template <typename work_t>
void run_side_by_side(size_t count, size_t fewest_shared, unsigned most_threads, work_t&& work)
{
    // A small run stays on this thread without asking for the cores: the
    // count of cores is read from a file of the system each time, which
    // costs a steady stream of small runs more than their work.
    if (count < fewest_shared) {
        for (size_t i = 0; i < count; i++) work(i);
        return;
    }
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const unsigned threads = std::min(most_threads, cores);
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i = next++; i < count; i = next++) work(i);
    };
    std::vector<std::thread> helpers;
    try {
        for (unsigned t = 1; t < threads; t++) helpers.emplace_back(worker);
    } catch (const std::system_error&) {
    }
    worker();
    for (std::thread& helper : helpers) helper.join();
}
