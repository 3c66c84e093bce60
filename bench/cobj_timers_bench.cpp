// What a call-object timer costs as the number of calls grows: cancelling
// one call's timer by name and finishing one call (all its timers), with N
// calls holding three pending timers each. Beside it, the same work on a
// plain list walked from the front (the list in scheduling order alone, as a
// first form of the timers would keep it): the ratio of the two at each N.
// The timers are armed on the control queue, which no thread runs here.
#include <benchmark/benchmark.h>

#include <list>

#include "db/schema.h"
#include "db/table.h"
#include "pbx/calls/cobj_timers.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"

namespace {

const str next_hunt("next_hunt");
const str prompt("prompt");
const str wait_event("wait");

void fill(int calls) REQUIRES(ctrl_run_mutex)
{
    clear_cobj_callbacks();
    for (int call = 1; call <= calls; call++)
        for (const str* event : {&next_hunt, &prompt, &wait_event})
            cobj_schedule_callback(call, 3600 * 1000, *event, str(), false);
}

void cancel_and_schedule(benchmark::State& state)
{
    mutex_guard guard(ctrl_run_mutex);
    const int calls = int(state.range(0));
    fill(calls);
    int call = 1;
    for (auto _ : state) {
        cobj_cancel_callback(call, prompt);
        cobj_schedule_callback(call, 3600 * 1000, prompt, str(), false);
        call = call % calls + 1;
    }
    clear_cobj_callbacks();
}

void finish_and_schedule(benchmark::State& state)
{
    mutex_guard guard(ctrl_run_mutex);
    const int calls = int(state.range(0));
    fill(calls);
    int call = 1;
    for (auto _ : state) {
        cobj_remove_callbacks(call, true);
        for (const str* event : {&next_hunt, &prompt, &wait_event})
            cobj_schedule_callback(call, 3600 * 1000, *event, str(), false);
        call = call % calls + 1;
    }
    clear_cobj_callbacks();
}

// The peer: entries in one list, every operation walks it from the front.
struct listed_entry {
    int call_object;
    str event;
};

void listed_cancel_and_schedule(benchmark::State& state)
{
    const int calls = int(state.range(0));
    std::list<listed_entry> entries;
    for (int call = 1; call <= calls; call++)
        for (const str* event : {&next_hunt, &prompt, &wait_event}) entries.push_back({call, *event});
    int call = 1;
    for (auto _ : state) {
        for (auto at = entries.begin(); at != entries.end();)
            at = at->call_object == call && at->event == prompt ? entries.erase(at) : std::next(at);
        entries.push_back({call, prompt});
        call = call % calls + 1;
    }
}

}  // namespace

BENCHMARK(cancel_and_schedule)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(listed_cancel_and_schedule)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(finish_and_schedule)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK_MAIN();
