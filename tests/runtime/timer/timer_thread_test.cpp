// Tests of the timer thread loop: entries run when due and not before, a new
// earliest entry wakes the sleeping thread, callbacks run with the half's mutex
// held and timeout_mutex free, and a stress run of many threads arming,
// clearing, copying and re-arming while the loop runs (meant for TSan too).
#include "runtime/timer/timer_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"

namespace VANTREL_TEST_FILE_ID {

namespace {

constexpr int64_t ms = 1000000;
constexpr int64_t seconds = 1000 * ms;

bool eventually(const std::function<bool()>& condition)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Records of callbacks, written on the timer thread and read by the test.
struct run_record {
    int32_t n;
    rtimestamp at;
};
std::mutex records_mutex;
std::vector<run_record> records;

void record(int32_t n)
{
    std::lock_guard<std::mutex> guard(records_mutex);
    records.push_back({n, rtimestamp::now()});
}

std::vector<int32_t> recorded()
{
    std::lock_guard<std::mutex> guard(records_mutex);
    std::vector<int32_t> result;
    for (const auto& r : records) result.push_back(r.n);
    return result;
}

// A timer thread over its own queue and half mutex.
class running_timer {
public:
    explicit running_timer(bool precise = false)
    {
        single_threaded = false;
        thread = std::thread(run_timer_queue, std::ref(queue), std::ref(half), "test_timer", precise,
                             std::cref(stop));
    }
    ~running_timer()
    {
        stop_timer_queue(queue, stop);
        thread.join();
    }

    timeout_queue queue;
    mutex half;

private:
    std::atomic<bool> stop{false};
    std::thread thread;
};

std::atomic<int64_t> fake_now_ns;
rtimestamp fake_clock()
{
    rtimestamp t;
    t += fake_now_ns.load();
    return t;
}

TEST(timer_thread, runs_entries_when_due_and_wakes_for_a_new_earliest_one)
{
    {
        std::lock_guard<std::mutex> guard(records_mutex);
        records.clear();
    }
    fake_now_ns = 1000 * seconds;
    rtimestamp_source = fake_clock;
    timeout far, soon, later;
    {
        running_timer timer;
        far.callback(timer.queue, 3600 * seconds, callback_argument(record, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // asleep on the far entry
        soon.callback(timer.queue, 0, callback_argument(record, 2));
        EXPECT_TRUE(eventually([] { return recorded().size() == 1; }));

        later.callback(timer.queue, 10 * seconds, callback_argument(record, 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(recorded(), (std::vector<int32_t>{2})) << "not due on the test's clock yet";

        fake_now_ns += 10 * seconds;
        timer.queue.trigger_wakeup();
        EXPECT_TRUE(eventually([] { return recorded().size() == 2; }));
        EXPECT_EQ(recorded(), (std::vector<int32_t>{2, 3}));
        EXPECT_TRUE(far.pending());
    }
    rtimestamp_source = monotonic_clock;
}

TEST(timer_thread, never_runs_an_entry_before_it_is_due)
{
    {
        std::lock_guard<std::mutex> guard(records_mutex);
        records.clear();
    }
    running_timer timer(true);
    const int64_t delays[] = {30 * ms, 10 * ms, 20 * ms, 10 * ms};
    timeout handles[4];
    rtimestamp due[4];
    for (int i = 0; i < 4; i++) {
        due[i] = rtimestamp::now();
        due[i] += delays[i];
        handles[i].callback(timer.queue, due[i], callback_argument(record, i));
    }
    ASSERT_TRUE(eventually([] { return recorded().size() == 4; }));
    std::lock_guard<std::mutex> guard(records_mutex);
    const int32_t order[] = {1, 3, 2, 0};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(records[i].n, order[i]);
        // The wait is rounded to the nearest millisecond, so half of one early
        // is the most the loop allows.
        EXPECT_GE(records[i].at.ns_since(due[records[i].n]), -ms / 2) << "entry " << records[i].n;
    }
}

// Probes run from inside a callback: which locks does the timer thread hold?
mutex* probed_half = nullptr;
std::atomic<bool> timeout_mutex_taken{false};
std::atomic<bool> half_taken{false};
std::atomic<bool> timeout_mutex_was_free{false};
std::atomic<bool> half_was_held{false};
std::thread timeout_mutex_prober;
std::thread half_prober;

void probe_locks()
{
    timeout_mutex_prober = std::thread([] {
        timeout_mutex.lock();
        timeout_mutex_taken = true;
        timeout_mutex.unlock();
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!timeout_mutex_taken && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    timeout_mutex_was_free = timeout_mutex_taken.load();

    half_prober = std::thread([] {
        probed_half->lock();
        half_taken = true;
        probed_half->unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    half_was_held = !half_taken;
}

TEST(timer_thread, callbacks_run_with_the_half_mutex_held_and_timeout_mutex_free)
{
    timeout_mutex_taken = false;
    half_taken = false;
    timeout_mutex_was_free = false;
    half_was_held = false;
    timeout handle;
    {
        running_timer timer;
        probed_half = &timer.half;
        handle.callback(timer.queue, 0, callback_argument(probe_locks));
        EXPECT_TRUE(eventually([] { return half_taken.load(); }));
        // Both probers are done with the locks before the half mutex goes.
        timeout_mutex_prober.join();
        half_prober.join();
    }
    EXPECT_TRUE(timeout_mutex_was_free);
    EXPECT_TRUE(half_was_held);
}

// ---- stress ----------------------------------------------------------------
//
// Strict handles are armed and cleared only under the half's mutex, as the
// owning half does; for them the exact rules hold: a cleared arming never runs,
// only the latest arming runs, and each runs once. Loose handles are shared by
// threads that arm, clear, copy, assign and destroy without the half's mutex,
// as the other half may; they must merely stay sound.

constexpr int strict_workers = 3;
constexpr int strict_per_worker = 12;
constexpr int strict_count = strict_workers * strict_per_worker;
constexpr int loose_count = 16;

struct strict_slot {
    timeout handle;
    int32_t armed = 0; // generation of the latest arming
    int32_t ran = 0;   // generation that last ran
    bool cleared = true;
};

strict_slot* strict_slots = nullptr;
timeout_queue* stress_queue = nullptr;
std::atomic<int> rule_violations{0};
std::atomic<int> strict_runs{0};
std::atomic<int> loose_runs{0};

void strict_fired(const str& slot_text, int32_t generation)
{
    // Runs with the half's mutex held, which guards the strict slots.
    strict_slot& slot = strict_slots[slot_text.to_int()];
    if (slot.cleared || generation != slot.armed || slot.ran >= generation) rule_violations++;
    slot.ran = generation;
    slot.cleared = true;
    strict_runs++;
    // Every seventh run re-arms its own handle from inside the callback.
    if (generation % 7 == 0) {
        slot.armed++;
        slot.cleared = false;
        slot.handle.callback(*stress_queue, 100000, callback_argument(strict_fired, slot_text, slot.armed));
    }
}

void loose_fired(int32_t) { loose_runs++; }

TEST(timer_thread, stress_arming_clearing_and_re_arming_from_many_threads)
{
    int handles_before = timeout_objects.load();
    callback_argument_mutex.lock();
    int callbacks_before = callback_objects;
    callback_argument_mutex.unlock();
    {
        running_timer timer;
        stress_queue = &timer.queue;
        std::unique_ptr<strict_slot[]> slots(new strict_slot[strict_count]);
        strict_slots = slots.get();
        timeout loose[loose_count];
        const int operations = 4000;

        std::vector<std::thread> workers;
        for (int w = 0; w < strict_workers; w++) {
            workers.emplace_back([&, w] {
                std::mt19937 random(static_cast<unsigned>(w + 1));
                for (int i = 0; i < operations; i++) {
                    int index = w * strict_per_worker + static_cast<int>(random() % strict_per_worker);
                    strict_slot& slot = strict_slots[index];
                    timer.half.lock();
                    if (random() % 3 == 0) {
                        slot.handle.clear();
                        slot.cleared = true;
                    } else {
                        slot.armed++;
                        slot.cleared = false;
                        int64_t delay = static_cast<int64_t>(random() % 2000) * 1000 - 200000;
                        slot.handle.callback(timer.queue, delay,
                                             callback_argument(strict_fired, str(index, 1), slot.armed));
                    }
                    timer.half.unlock();
                    if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            });
        }
        for (int w = 0; w < 3; w++) {
            workers.emplace_back([&, w] {
                std::mt19937 random(static_cast<unsigned>(100 + w));
                for (int i = 0; i < operations; i++) {
                    timeout& handle = loose[random() % loose_count];
                    timeout& other = loose[random() % loose_count];
                    switch (random() % 6) {
                    case 0:
                        handle.clear();
                        break;
                    case 1: {
                        timeout copy(other); // armed like other, then disarmed
                        if (copy.pending() && copy.remaining_seconds() > 1) rule_violations++;
                        break;
                    }
                    case 2:
                        handle = other;
                        break;
                    case 3: {
                        auto owned = std::make_unique<timeout>();
                        owned->callback(timer.queue, 0, callback_argument(loose_fired, i));
                        if (random() % 2) owned.reset();
                        else handle = *owned;
                        break;
                    }
                    default:
                        handle.callback(timer.queue, static_cast<int64_t>(random() % 1000) * 1000,
                                        callback_argument(loose_fired, i));
                        break;
                    }
                }
            });
        }
        for (auto& worker : workers) worker.join();

        // Nothing has stalled: a last arming of every strict handle runs.
        timer.half.lock();
        int runs_before = strict_runs.load();
        for (int index = 0; index < strict_count; index++) {
            strict_slot& slot = strict_slots[index];
            slot.armed++;
            slot.armed += (slot.armed % 7 == 0); // no re-arming from the callback
            slot.cleared = false;
            slot.handle.callback(timer.queue, 0, callback_argument(strict_fired, str(index, 1), slot.armed));
        }
        timer.half.unlock();
        EXPECT_TRUE(eventually([&] { return strict_runs.load() == runs_before + strict_count; }));

        for (auto& handle : loose) handle.clear();
        EXPECT_TRUE(eventually([&] { return timer.queue.size() == 0; }));
        EXPECT_GT(runs_before, 0) << "strict callbacks ran while the workers armed";
        EXPECT_GT(loose_runs.load(), 0);
        EXPECT_EQ(rule_violations.load(), 0);
        for (int index = 0; index < strict_count; index++) {
            EXPECT_FALSE(strict_slots[index].handle.pending());
            EXPECT_EQ(strict_slots[index].ran, strict_slots[index].armed) << "slot " << index;
        }
        stress_queue = nullptr;
    }
    strict_slots = nullptr;
    EXPECT_EQ(timeout_objects.load(), handles_before);
    callback_argument_mutex.lock();
    EXPECT_EQ(callback_objects, callbacks_before);
    callback_argument_mutex.unlock();
}

} // namespace

}  // namespace VANTREL_TEST_FILE_ID
