// The internal message link: Setting commands built by the control half's
// builder, posted to the engine's queue, drained and dispatched into the
// engine's settings copy. Two figures:
// - envelopes per second: the drain run on this thread, for bursts of 1 and
//   of 100 posts per run (items_per_second);
// - the time from a post to its handler, with a real engine timer thread
//   (manual time: from before the post to the handler's entry).
// A plain hand-over of a std::string through a mutex-guarded deque to a
// waiting thread is measured beside it as the floor of a cross-thread
// hand-over on this machine.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "core/string/str.h"
#include "ctrl/engine_link.h"
#include "engine/engine_commands.h"
#include "runtime/settings/engine_settings.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "runtime/timer/timeout.h"
#include "runtime/timer/timer_thread.h"
#include "server/message_link.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_between(int64_t earlier, int64_t later)
{
    return std::chrono::duration<double>(clock_type::duration(later - earlier)).count();
}

// Set by the timed handler: when it was entered, and how many it took.
std::atomic<int64_t> handled_at{0};
std::atomic<int> handled_count{0};
// The table's own Setting handler, which the timed one wraps.
engine_command_handler setting_handler = nullptr;

void timed_setting(const str& inner_text) REQUIRES(srv_run_mutex)
{
    handled_at.store(clock_type::now().time_since_epoch().count(), std::memory_order_release);
    setting_handler(inner_text);
    handled_count.fetch_add(1, std::memory_order_release);
}

int setting_place()
{
    for (int i = 0; i < engine_command_count; i++)
        if (std::string(engine_commands[i].name) == "Setting") return i;
    return -1;
}

void drain_here() REQUIRES(srv_run_mutex)
{
    for (;;) {
        int id = 0;
        rtimestamp now;
        if (sip_thread_queue.delay(now, id, false) != 0) return;
        sip_thread_queue.next();
    }
}

void BM_link_setting_post_drain_dispatch(benchmark::State& state)
{
    link_dispatchers.engine = morvek_soap_dispatch;
    const int burst = int(state.range(0));
    const str name("sys_name");
    const str value("bench <pbx> & co");
    mutex_guard engine(srv_run_mutex);
    for (auto _ : state) {
        for (int i = 0; i < burst; i++) send_setting(name, value);
        drain_here();
    }
    state.SetItemsProcessed(state.iterations() * burst);
    benchmark::DoNotOptimize(srv_read_registry(setting::sys_name));
}
BENCHMARK(BM_link_setting_post_drain_dispatch)->Arg(1)->Arg(100);

// A real engine timer thread drains; each iteration posts one Setting and
// waits for its handler.
void BM_link_post_to_handler(benchmark::State& state)
{
    single_threaded = false;
    link_dispatchers.engine = morvek_soap_dispatch;
    const int place = setting_place();
    const engine_command_handler saved = engine_commands[place].handler;
    setting_handler = saved;
    engine_commands[place].handler = timed_setting;
    std::atomic<bool> stop{false};
    std::thread timer_thread(
        [&] { run_timer_queue(sip_thread_queue, srv_run_mutex, "bench_timer", false, stop); });
    const str name("sys_name");
    const str value("bench");
    for (auto _ : state) {
        const int before = handled_count.load(std::memory_order_acquire);
        const int64_t posted = clock_type::now().time_since_epoch().count();
        send_setting(name, value);
        while (handled_count.load(std::memory_order_acquire) == before) {
        }
        const int64_t entered = handled_at.load(std::memory_order_acquire);
        state.SetIterationTime(seconds_between(posted, entered));
    }
    stop_timer_queue(sip_thread_queue, stop);
    timer_thread.join();
    engine_commands[place].handler = saved;
}
BENCHMARK(BM_link_post_to_handler)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The floor: a std::string handed to a thread waiting on a condition
// variable, and the time until that thread has it.
void BM_plain_queue_hand_over(benchmark::State& state)
{
    std::mutex m;
    std::condition_variable wake;
    std::deque<std::string> queue;
    std::atomic<int64_t> taken_at{0};
    std::atomic<int> taken{0};
    bool stop = false;
    std::thread taker([&] {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            wake.wait(lock, [&] { return stop || !queue.empty(); });
            if (stop) return;
            queue.pop_front();
            taken_at.store(clock_type::now().time_since_epoch().count(), std::memory_order_release);
            taken.fetch_add(1, std::memory_order_release);
        }
    });
    for (auto _ : state) {
        const int before = taken.load(std::memory_order_acquire);
        const int64_t posted = clock_type::now().time_since_epoch().count();
        {
            std::lock_guard<std::mutex> lock(m);
            queue.push_back("<sns:Setting><Name>sys_name</Name><Value>bench</Value></sns:Setting>");
        }
        wake.notify_one();
        while (taken.load(std::memory_order_acquire) == before) {
        }
        state.SetIterationTime(seconds_between(posted, taken_at.load(std::memory_order_acquire)));
    }
    {
        std::lock_guard<std::mutex> lock(m);
        stop = true;
    }
    wake.notify_one();
    taker.join();
}
BENCHMARK(BM_plain_queue_hand_over)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
