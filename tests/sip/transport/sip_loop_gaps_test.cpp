// The SIP loop's gap record: the per-second ring keeps the largest value of
// the last minute; a deliberate stall of the running loop shows in the
// longest gap and its log line; a wait for srv_run_mutex held by another
// thread is counted as such and, with the mutex's debug mode on, reported
// with the holder's call site.
#include "sip/transport/sip_loop_gaps.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "tests/sip/transport/transport_test_util.h"
#include "tests/support/network_namespace.h"
#include "tests/support/working_folder.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(recent_maximum, keeps_the_largest_value_of_the_last_minute)
{
    recent_maximum ring;
    EXPECT_EQ(ring.longest(1000), 0u);
    ring.record(1000, 30);
    ring.record(1000, 10);  // smaller in the same second: the larger stays
    ring.record(1010, 20);
    const struct {
        int64_t now;
        uint64_t longest;
    } cases[] = {
        {1000, 30}, {1059, 30},  // second 1000 within the window
        {1060, 20}, {1069, 20},  // 1000 has left it, 1010 not yet
        {1070, 0},               // nothing of the last minute
    };
    for (const auto& c : cases) EXPECT_EQ(ring.longest(c.now), c.longest) << "at second " << c.now;
    // The slot of 1010, a minute later: the old value does not carry over.
    ring.record(1070, 5);
    EXPECT_EQ(ring.longest(1070), 5u);
    EXPECT_EQ(ring.longest(1129), 5u);
    EXPECT_EQ(ring.longest(1130), 0u);

    // A value beyond 32 bits is held at the largest that fits.
    ring.record(2000, uint64_t(1) << 40);
    EXPECT_EQ(ring.longest(2000), 0xffffffffu);
    ring.clear();
    EXPECT_EQ(ring.longest(2000), 0u);
}

// Which gaps get a log line: a long one, or one in which the loop waited
// long for the mutex although the whole gap stayed short.
TEST(sip_loop_gap_log, names_long_gaps_and_long_mutex_waits)
{
    system_log_capture log{{log_category::GENERAL}};
    const struct {
        int64_t total_us;
        int64_t mutex_wait_us;
        bool logged;
    } cases[] = {
        {49000, 19000, false},
        {50000, 0, true},
        {30000, 20000, true},
        {30000, 19999, false},
    };
    for (const auto& c : cases) {
        log.clear();
        sip_loop_gap gap;
        gap.total_us = c.total_us;
        gap.mutex_wait_us = c.mutex_wait_us;
        note_sip_loop_gap(gap);
        bool found = false;
        for (const auto& entry : log.entries()) found |= text_of(entry.text).rfind("SIP thread: ", 0) == 0;
        EXPECT_EQ(found, c.logged) << c.total_us << " us, " << c.mutex_wait_us << " us waiting";
    }
    forget_sip_loop_gaps();
}

// The number in a log line after the text before it; -1 when absent.
int number_after(const std::string& line, const std::string& before)
{
    const size_t at = line.find(before);
    if (at == std::string::npos) return -1;
    return std::atoi(line.c_str() + at + before.size());
}

// The loop's passes and its kernel thread id, noted by the pass hook.
std::atomic<int> passes{0};
std::atomic<long> loop_thread_id{0};

void note_pass()
{
    loop_thread_id = syscall(SYS_gettid);
    passes++;
}

// Set with srv_run_mutex held, as the loop reads it holding the mutex.
void set_pass_hook(void (*hook)())
{
    srv_run_mutex.lock();
    sip_loop_pass_hook = hook;
    srv_run_mutex.unlock();
}

// Wakes the loop; it then runs one more pass.
void wake_loop()
{
    srv_run_mutex.lock();
    wake_sip_loop();
    srv_run_mutex.unlock();
}

// Spins until the test's own clock has gone on by that much: the stall.
void hold_for(milliseconds length)
{
    const auto until = steady_clock::now() + length;
    while (steady_clock::now() < until) std::this_thread::yield();
}

int ms_since(steady_clock::time_point start)
{
    return int(std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count());
}

class sip_loop_gap_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        passes = 0;
        loop_thread_id = 0;
        set_pass_hook(note_pass);
        loop.start();
        // A pass after a wait: from then on every pass measures its gap.
        ASSERT_TRUE(wait_until([] { return passes.load() >= 1; }, milliseconds(3000)));
        wake_loop();
        ASSERT_TRUE(wait_until([] { return passes.load() >= 2; }, milliseconds(3000)));
        forget_sip_loop_gaps();
        log.clear();
    }
    void TearDown() override
    {
        loop.stop();
        sip_loop_pass_hook = nullptr;
        srv_run_mutex.set_debug(0);
        forget_sip_loop_gaps();
    }
    // The last gap log line; empty when there is none.
    std::string gap_line() const
    {
        std::string found;
        for (const auto& entry : log.entries()) {
            const std::string line = text_of(entry.text);
            if (line.rfind("SIP thread: ", 0) == 0) found = line;
        }
        return found;
    }

    system_log_capture log{{log_category::GENERAL}};
    transport_test::sip_loop_thread loop;
};

// The hook stalls the one pass the test arms it for.
std::atomic<bool> stall_armed{false};
std::atomic<bool> stall_entered{false};
std::atomic<bool> stall_released{false};

void stall_pass()
{
    if (!stall_armed.exchange(false)) return;
    stall_entered = true;
    while (!stall_released.load()) std::this_thread::yield();
}

TEST_F(sip_loop_gap_test, a_stalled_pass_shows_as_the_longest_gap_and_is_logged)
{
    stall_entered = false;
    stall_released = false;
    stall_armed = true;
    set_pass_hook(stall_pass);
    wake_loop();
    ASSERT_TRUE(wait_until([] { return stall_entered.load(); }, milliseconds(3000)));
    const auto entered = steady_clock::now();
    hold_for(milliseconds(300));
    stall_released = true;
    const int held_ms = ms_since(entered);

    // The pass ends its gap as it goes into its wait.
    ASSERT_TRUE(wait_until([&] { return longest_sip_loop_gap_ms() >= held_ms; }, milliseconds(3000)))
        << "longest gap " << longest_sip_loop_gap_ms() << " ms, stall " << held_ms << " ms";
    ASSERT_TRUE(wait_until([&] { return !gap_line().empty(); }, milliseconds(3000)));
    const std::string line = gap_line();
    EXPECT_GE(number_after(line, "SIP thread: "), held_ms) << line;
    // The stall ran under the mutex: it is not counted as waiting for it
    // (a busy machine may still make the pass wait a little for the lock
    // before the stall), and little of the thread's own time is asserted,
    // since the spin yields.
    EXPECT_LT(number_after(line, "between two waits, "), held_ms / 2) << line;
    EXPECT_EQ(log.level_of(line), 4);
    // A short gap later does not lower the figure.
    wake_loop();
    EXPECT_GE(longest_sip_loop_gap_ms(), held_ms);
}

// The system call the thread sits in (/proc/self/task/<id>/syscall); -1
// while it runs or when that cannot be read.
long current_syscall(long thread)
{
    std::ifstream in("/proc/self/task/" + std::to_string(thread) + "/syscall");
    std::string first;
    if (!(in >> first) || first == "running") return -1;
    return std::atol(first.c_str());
}

TEST_F(sip_loop_gap_test, a_wait_for_the_engine_mutex_is_counted_and_names_its_holder)
{
    working_folder folder;  // mutex.txt goes there
    const long thread = loop_thread_id.load();
    ASSERT_NE(thread, 0);
    srv_run_mutex.set_debug(1);

    srv_run_mutex.lock();
    wake_sip_loop();
    // The loop leaves its wait and blocks on the mutex this thread holds.
    // (Thread-sanitizer builds wait for it in sleeps between tries.)
    const bool blocked = wait_until(
        [&] {
            const long call = current_syscall(thread);
            return call == SYS_futex || call == SYS_clock_nanosleep || call == SYS_nanosleep;
        },
        milliseconds(3000), milliseconds(1));
    const auto blocked_at = steady_clock::now();
    if (blocked) hold_for(milliseconds(300));
    srv_run_mutex.unlock();
    ASSERT_TRUE(blocked) << "the loop never waited for the mutex";
    const int held_ms = ms_since(blocked_at);

    ASSERT_TRUE(wait_until([&] { return !gap_line().empty(); }, milliseconds(3000)));
    const std::string line = gap_line();
    const int waited = number_after(line, "between two waits, ");
    EXPECT_GE(waited, held_ms - 1) << line;  // whole milliseconds, cut down
    EXPECT_GE(number_after(line, "SIP thread: "), waited) << line;
    EXPECT_GE(longest_sip_loop_gap_ms(), held_ms);

    // The report's history holds this test's lock, named by the function
    // that took the mutex.
    ASSERT_TRUE(wait_until([] { return std::ifstream("mutex.txt").good(); }, milliseconds(3000)));
    srv_run_mutex.lock();  // the loop writes the report holding the mutex
    std::ifstream report("mutex.txt");
    std::stringstream text;
    text << report.rdbuf();
    srv_run_mutex.unlock();
    EXPECT_NE(text.str().find("SIP thread waited long for the mutex (ms): run_sip_loop"), std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("a_wait_for_the_engine_mutex_is_counted_and_names_its_holder"), std::string::npos)
        << text.str();
}

}  // namespace

}  // namespace VANTREL_TEST_FILE_ID
