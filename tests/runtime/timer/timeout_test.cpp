// Tests of timeout handles and timeout_queue, driven by a clock the test sets:
// order of due times and of equal ones, the wait a thread is told, arming,
// clearing, copying and assigning, and callbacks that act on their own handle.
#include "runtime/timer/timeout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <vector>

#include "runtime/sync/mutex.h"
#include "runtime/sync/semaphore.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

constexpr int64_t ms = 1000000;
constexpr int64_t seconds = 1000 * ms;

std::atomic<int64_t> fake_now_ns;

rtimestamp at_ns(int64_t ns)
{
    rtimestamp t;
    t += ns;
    return t;
}

rtimestamp fake_clock() { return at_ns(fake_now_ns.load()); }

std::vector<int32_t> fired;
void record(int32_t n) { fired.push_back(n); }

class timeout_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_now_ns = 1000 * seconds;
        rtimestamp_source = fake_clock;
        fired.clear();
    }
    void TearDown() override { rtimestamp_source = monotonic_clock; }

    rtimestamp now() const { return fake_clock(); }

    // What a timer thread does once the clock has moved: run everything due.
    void run_due()
    {
        rtimestamp read;
        int id = 0;
        while (queue.delay(read, id, false) == 0) queue.next();
    }

    // Runs every entry, due or not, and returns the arguments in run order.
    std::vector<int32_t> run_all()
    {
        while (queue.size() > 0) queue.next();
        return fired;
    }

    timeout_queue queue;
};

TEST_F(timeout_test, runs_by_due_time_and_equal_due_times_in_arming_order)
{
    const int64_t delays[] = {30 * ms, 10 * ms, 20 * ms, 10 * ms, 0, -5 * ms, 10 * ms, 0};
    const int count = sizeof(delays) / sizeof(delays[0]);
    timeout handles[count];
    for (int i = 0; i < count; i++) handles[i].callback(queue, delays[i], callback_argument(record, i));
    EXPECT_EQ(queue.size(), count);
    // Delays of 0 and below are due now, in the order they were armed.
    EXPECT_EQ(run_all(), (std::vector<int32_t>{4, 5, 7, 1, 3, 6, 2, 0}));
    for (const auto& handle : handles) EXPECT_FALSE(handle.pending());
}

TEST_F(timeout_test, only_a_new_earliest_entry_wakes_the_thread)
{
    semaphore wakeup;
    queue.register_wakeup(&wakeup);
    timeout a, b, c, d;
    const struct {
        timeout* handle;
        int64_t delay;
        bool wakes;
    } steps[] = {
        {&a, 5 * seconds, true},   // first entry
        {&b, 5 * seconds, false},  // equal due time goes behind it
        {&c, 3 * seconds, true},   // earlier than all
        {&d, 10 * seconds, false}, // later than all
        {&c, 20 * seconds, false}, // re-armed later: a is the earliest again
        {&d, 1 * seconds, true},
    };
    for (const auto& step : steps) {
        step.handle->callback(queue, step.delay, callback_argument(record, 0));
        EXPECT_EQ(wakeup.wait(0), step.wakes ? 2 : 1) << "delay " << step.delay;
    }
    queue.unregister_wakeup();
    a.callback(queue, 0, callback_argument(record, 0));
    EXPECT_EQ(wakeup.wait(0), 1) << "no semaphore registered";
}

TEST_F(timeout_test, delay_rounds_to_the_nearest_millisecond)
{
    const struct {
        int64_t due_in_ns;
        int expected_ms;
    } cases[] = {
        {0, 0},
        {-3 * seconds, 0},
        {400000, 0}, // 0.4 ms: due at once
        {600000, 1},
        {1500000, 2},
        {2 * seconds, 2000},
        // Further out than one wait: the thread is told the longest wait,
        // never a wrapped-around "due now".
        {30LL * 24 * 3600 * seconds, longest_timer_wait_ms},
        {std::numeric_limits<int64_t>::max() / 2, longest_timer_wait_ms},
    };
    for (const auto& c : cases) {
        timeout handle;
        handle.callback(queue, c.due_in_ns, callback_argument(record, 1));
        rtimestamp read;
        int id = 0;
        EXPECT_EQ(queue.delay(read, id, false), c.expected_ms) << c.due_in_ns << " ns";
        EXPECT_NE(id, 0);
        EXPECT_EQ(id, queue.wait_id());
        EXPECT_EQ(read.ns_since(now()), 0);
    }
    EXPECT_EQ(queue.size(), 0) << "destroyed handles leave the queue";
}

TEST_F(timeout_test, empty_queue)
{
    rtimestamp read;
    int id = 77;
    EXPECT_EQ(queue.delay(read, id, true), -1);
    EXPECT_EQ(id, 77) << "an empty queue leaves the id alone";
    EXPECT_EQ(queue.wait_id(), 0);
    queue.next();
    EXPECT_TRUE(fired.empty());
}

TEST_F(timeout_test, every_arming_has_a_new_id)
{
    timeout handle;
    handle.callback(queue, 1 * seconds, callback_argument(record, 1));
    int first = queue.wait_id();
    handle.callback(queue, 1 * seconds, callback_argument(record, 2));
    int second = queue.wait_id();
    EXPECT_NE(first, second);
    EXPECT_EQ(queue.size(), 1);
}

TEST_F(timeout_test, runs_only_when_due_as_the_clock_moves)
{
    timeout early, late;
    early.callback(queue, 100 * ms, callback_argument(record, 1));
    late.callback(queue, at_ns(fake_now_ns + 250 * ms), callback_argument(record, 2));
    run_due();
    EXPECT_TRUE(fired.empty());
    fake_now_ns += 100 * ms;
    run_due();
    EXPECT_EQ(fired, (std::vector<int32_t>{1}));
    fake_now_ns += 149 * ms + 600000; // 0.4 ms short: rounds to due
    run_due();
    EXPECT_EQ(fired, (std::vector<int32_t>{1, 2}));
}

TEST_F(timeout_test, re_arming_replaces_and_clearing_disarms)
{
    timeout handle;
    handle.callback(queue, 10 * ms, callback_argument(record, 1));
    handle.callback(queue, 5 * ms, callback_argument(record, 2));
    EXPECT_EQ(queue.size(), 1);
    EXPECT_TRUE(handle.pending());
    EXPECT_EQ(run_all(), (std::vector<int32_t>{2}));
    EXPECT_FALSE(handle.pending());

    handle.callback(queue, 10 * ms, callback_argument(record, 3));
    handle.clear();
    handle.clear(); // idle: nothing
    EXPECT_FALSE(handle.pending());
    EXPECT_EQ(queue.size(), 0);
    EXPECT_EQ(run_all(), (std::vector<int32_t>{2}));

    // Moving to another queue leaves the first one.
    timeout_queue other;
    handle.callback(queue, 10 * ms, callback_argument(record, 4));
    handle.callback(other, 10 * ms, callback_argument(record, 5));
    EXPECT_EQ(queue.size(), 0);
    EXPECT_EQ(other.size(), 1);
    other.next();
    EXPECT_EQ(fired, (std::vector<int32_t>{2, 5}));

    {
        timeout scoped;
        scoped.callback(queue, 0, callback_argument(record, 6));
    }
    EXPECT_EQ(queue.size(), 0) << "destruction disarms";
}

TEST_F(timeout_test, copying_a_pending_handle_arms_the_copy_for_the_same_due_time)
{
    timeout first, in_between;
    first.callback(queue, 10 * ms, callback_argument(record, 1));
    in_between.callback(queue, 10 * ms, callback_argument(record, 2));
    timeout copy(first);
    EXPECT_TRUE(copy.pending());
    EXPECT_EQ(queue.size(), 3);
    // Same due time and callback, placed after the entries already there.
    fake_now_ns += 10 * ms - 1;
    rtimestamp read;
    int id = 0;
    EXPECT_EQ(queue.delay(read, id, false), 0);
    EXPECT_EQ(run_all(), (std::vector<int32_t>{1, 2, 1}));

    timeout idle;
    timeout idle_copy(idle);
    EXPECT_FALSE(idle_copy.pending());
    EXPECT_EQ(queue.size(), 0);
}

TEST_F(timeout_test, assigning_disarms_then_takes_the_other_arming)
{
    timeout source, target, other_target;
    source.callback(queue, 30 * ms, callback_argument(record, 1));
    target.callback(queue, 5 * ms, callback_argument(record, 2));
    other_target.callback(queue, 20 * ms, callback_argument(record, 3));

    target = source; // drops its own 5 ms entry, takes source's 30 ms one
    target = target;
    EXPECT_EQ(queue.size(), 3);
    rtimestamp earlier = now();
    earlier += -1500 * ms;
    EXPECT_EQ(target.remaining_seconds(earlier), 2);

    timeout idle;
    other_target = idle; // assigning an idle handle leaves it idle
    EXPECT_FALSE(other_target.pending());
    EXPECT_EQ(run_all(), (std::vector<int32_t>{1, 1}));
}

TEST_F(timeout_test, remaining_seconds_rounds_to_the_nearest_second)
{
    const struct {
        int64_t due_in_ns;
        int expected;
    } cases[] = {
        {1500 * ms, 2},
        {1400 * ms, 1},
        {0, 0},
        // Far beyond a 32-bit count of milliseconds, still right.
        {100LL * 24 * 3600 * seconds, 100 * 24 * 3600},
    };
    for (const auto& c : cases) {
        timeout handle;
        handle.callback(queue, at_ns(fake_now_ns + c.due_in_ns), callback_argument(record, 0));
        EXPECT_EQ(handle.remaining_seconds(), c.expected) << c.due_in_ns;
        EXPECT_EQ(handle.remaining_seconds(now()), c.expected) << c.due_in_ns;
    }
    timeout idle;
    EXPECT_EQ(idle.remaining_seconds(), 0);
}

TEST_F(timeout_test, a_delay_past_the_end_of_time_is_never_due)
{
    fake_now_ns = std::numeric_limits<int64_t>::max() - 10 * seconds;
    timeout handle;
    handle.callback(queue, std::numeric_limits<int64_t>::max(), callback_argument(record, 1));
    rtimestamp read;
    int id = 0;
    EXPECT_EQ(queue.delay(read, id, false), 10000);
    EXPECT_EQ(handle.remaining_seconds(), 10);
}

// Callbacks that act on their own handle: it is idle when they run.
timeout* self_handle = nullptr;
timeout_queue* self_queue = nullptr;
bool was_pending_inside = true;

void clear_self(int32_t n)
{
    was_pending_inside = self_handle->pending();
    self_handle->clear();
    record(n);
}

void re_arm_self(int32_t n)
{
    record(n);
    if (n < 3) self_handle->callback(*self_queue, 10 * ms, callback_argument(re_arm_self, n + 1));
}

void destroy_self(int32_t n)
{
    delete self_handle;
    self_handle = nullptr;
    record(n);
}

TEST_F(timeout_test, a_callback_may_clear_re_arm_or_destroy_its_own_handle)
{
    self_queue = &queue;
    timeout handle;
    self_handle = &handle;

    handle.callback(queue, 0, callback_argument(clear_self, 1));
    EXPECT_EQ(run_all(), (std::vector<int32_t>{1}));
    EXPECT_FALSE(was_pending_inside);

    fired.clear();
    handle.callback(queue, 0, callback_argument(re_arm_self, 1));
    EXPECT_EQ(run_all(), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_FALSE(handle.pending());

    fired.clear();
    int before = timeout_objects.load();
    self_handle = new timeout;
    self_handle->callback(queue, 0, callback_argument(destroy_self, 9));
    EXPECT_EQ(run_all(), (std::vector<int32_t>{9}));
    EXPECT_EQ(timeout_objects.load(), before);
}

TEST_F(timeout_test, a_queue_destroyed_first_leaves_its_handles_idle)
{
    timeout handle;
    {
        timeout_queue short_lived;
        handle.callback(short_lived, 1 * seconds, callback_argument(record, 1));
    }
    EXPECT_FALSE(handle.pending());
    handle.clear();
    handle.callback(queue, 0, callback_argument(record, 2));
    EXPECT_EQ(run_all(), (std::vector<int32_t>{2}));
}

TEST_F(timeout_test, live_counts_and_the_program_queues)
{
    int handles_before = timeout_objects.load();
    callback_argument_mutex.lock();
    int callbacks_before = callback_objects;
    callback_argument_mutex.unlock();
    {
        timeout a;
        a.callback(sip_thread_queue, 1 * seconds, callback_argument(record, 1));
        timeout b(a);
        EXPECT_EQ(timeout_objects.load(), handles_before + 2);
        EXPECT_EQ(sip_thread_queue.size(), 2);
        EXPECT_EQ(http_thread_queue.size(), 0);
        EXPECT_EQ(rtp_thread_queue.size(), 0);
        b = a;
        EXPECT_EQ(timeout_objects.load(), handles_before + 2);
    }
    EXPECT_EQ(timeout_objects.load(), handles_before);
    EXPECT_EQ(sip_thread_queue.size(), 0);
    callback_argument_mutex.lock();
    EXPECT_EQ(callback_objects, callbacks_before);
    callback_argument_mutex.unlock();
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
