// The named recursive mutex and the counting semaphore.
#include "runtime/sync/mutex.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "runtime/sync/semaphore.h"

namespace VANTREL_TEST_FILE_ID {

// These tests drive the mutex itself through what the lock rules forbid in
// the rest of the code (a second lock by the holder, an unlock by a thread
// that holds nothing) to see what it does and records; the analysis would
// refuse exactly that.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace {

// Runs first in this file: before the threads start, a mutex is inert.
TEST(mutex, inert_while_single_threaded)
{
    ASSERT_TRUE(single_threaded);
    mutex m;
    m.lock("inert_while_single_threaded", 1);
    bool other_got_through = false;
    std::thread other([&] {
        m.lock("other", 1);
        other_got_through = true;
        m.unlock("other", 2);
    });
    other.join();
    EXPECT_TRUE(other_got_through);
    m.unlock("inert_while_single_threaded", 2);
    m.must_own("inert_while_single_threaded", 3);
}

TEST(mutex, recursive_and_exclusive)
{
    single_threaded = false;
    mutex m;
    m.set_name("test_mutex");
    EXPECT_STREQ(m.get_name(), "test_mutex");
    m.lock("recursive_and_exclusive", 1);
    m.lock("recursive_and_exclusive", 2);
    std::atomic<bool> other_locked{false};
    std::thread other([&] {
        m.lock("other", 1);
        other_locked = true;
        m.unlock("other", 2);
    });
    m.unlock("recursive_and_exclusive", 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(other_locked) << "one unlock of two must keep the mutex";
    m.unlock("recursive_and_exclusive", 4);
    other.join();
    EXPECT_TRUE(other_locked);
}

TEST(semaphore, counts_signals)
{
    single_threaded = false;
    semaphore s;
    EXPECT_EQ(s.wait(0), 1);
    s.signal();
    s.signal();
    EXPECT_EQ(s.wait(0), 2);
    EXPECT_EQ(s.wait(1000), 2);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.wait(30), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(semaphore, wakes_a_waiting_thread)
{
    semaphore s;
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = s.wait(-1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s.signal();
    waiter.join();
    EXPECT_EQ(result, 2);
    std::thread second([&] { result = s.wait(); });
    s.signal();
    second.join();
    EXPECT_EQ(result, 2);
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
