// str against std::string and snprintf on the operations every layer uses:
// copy, append, substring, compare and formatting, and copies of one text
// from several threads at once. Prints str/std ratios after the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <map>
#include <string>

#include "core/string/str.h"
#include "runtime/sync/mutex.h"

namespace {

const char* const short_text = "Via: SIP/2.0/UDP";
const char* const long_text =
    "INVITE sip:bob@biloxi.example.com SIP/2.0\r\nVia: SIP/2.0/UDP pc33.atlanta.example.com;branch=z9hG4bK776asdhds"
    "\r\nMax-Forwards: 70\r\nTo: Bob <sip:bob@biloxi.example.com>\r\n";

// First argument 0: the mutex inert (start-up, one thread); 1: the mutex live,
// as in the running server. std::string allocates through the same allocator
// and mutex in this process, so its cases take the same argument.
void set_mode(benchmark::State& state)
{
    single_threaded = state.range(0) == 0;
}

void str_copy(benchmark::State& state)
{
    set_mode(state);
    str source(state.range(1) ? long_text : short_text);
    for (auto _ : state) {
        str copy(source);
        benchmark::DoNotOptimize(copy);
    }
}

void std_copy(benchmark::State& state)
{
    set_mode(state);
    std::string source(state.range(1) ? long_text : short_text);
    for (auto _ : state) {
        std::string copy(source);
        benchmark::DoNotOptimize(copy);
    }
}

void str_substring(benchmark::State& state)
{
    set_mode(state);
    str source(long_text);
    for (auto _ : state) {
        str part = source.midstr(42, 40);
        benchmark::DoNotOptimize(part);
    }
}

void std_substring(benchmark::State& state)
{
    set_mode(state);
    std::string source(long_text);
    for (auto _ : state) {
        std::string part = source.substr(42, 40);
        benchmark::DoNotOptimize(part);
    }
}

void str_append(benchmark::State& state)
{
    set_mode(state);
    str piece("Contact: <sip:alice@pc33.atlanta.example.com>\r\n");
    for (auto _ : state) {
        str text;
        for (int i = 0; i < 16; i++) text += piece;
        benchmark::DoNotOptimize(text);
    }
}

void std_append(benchmark::State& state)
{
    set_mode(state);
    std::string piece("Contact: <sip:alice@pc33.atlanta.example.com>\r\n");
    for (auto _ : state) {
        std::string text;
        for (int i = 0; i < 16; i++) text += piece;
        benchmark::DoNotOptimize(text);
    }
}

void str_compare(benchmark::State& state)
{
    set_mode(state);
    str a(long_text), b(long_text);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        bool equal = a == b;
        bool less = a < b;
        benchmark::DoNotOptimize(equal);
        benchmark::DoNotOptimize(less);
    }
}

void std_compare(benchmark::State& state)
{
    set_mode(state);
    std::string a(long_text), b(long_text);
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        bool equal = a == b;
        bool less = a < b;
        benchmark::DoNotOptimize(equal);
        benchmark::DoNotOptimize(less);
    }
}

void str_sprintf(benchmark::State& state)
{
    set_mode(state);
    str user("alice");
    for (auto _ : state) {
        str line = str::sprintf("%s:%d %04d-%02d-%02d %x", str::make_arg(user), str::make_arg(5060),
                                str::make_arg(2026), str::make_arg(12), str::make_arg(13), str::make_arg(48879));
        benchmark::DoNotOptimize(line);
    }
}

// snprintf into a std::string.
void std_sprintf(benchmark::State& state)
{
    set_mode(state);
    std::string user("alice");
    for (auto _ : state) {
        char buffer[128];
        int n = std::snprintf(buffer, sizeof buffer, "%s:%d %04d-%02d-%02d %04X", user.c_str(), 5060, 2026, 12, 13,
                              48879 & 0xFFFF);
        std::string line(buffer, size_t(n));
        benchmark::DoNotOptimize(line);
    }
}

// One shared text copied by every thread: all copies count on one block, so
// the threads meet on its reference count.
str shared_text(long_text);
std::string shared_std_text(long_text);

void str_copy_threads(benchmark::State& state)
{
    if (state.thread_index() == 0) single_threaded = false;
    for (auto _ : state) {
        str copy(shared_text);
        benchmark::DoNotOptimize(copy);
    }
}

void std_copy_threads(benchmark::State& state)
{
    for (auto _ : state) {
        std::string copy(shared_std_text);
        benchmark::DoNotOptimize(copy);
    }
}

// Every thread copies and drops its own text: nothing is shared, so the
// threads should not meet at all.
void str_copy_own_threads(benchmark::State& state)
{
    if (state.thread_index() == 0) single_threaded = false;
    const str own(long_text, int(std::strlen(long_text)));
    for (auto _ : state) {
        str copy(own);
        benchmark::DoNotOptimize(copy);
    }
}

void std_copy_own_threads(benchmark::State& state)
{
    const auto own = std::make_shared<std::string>(long_text);
    for (auto _ : state) {
        std::shared_ptr<std::string> copy(own);
        benchmark::DoNotOptimize(copy);
    }
}

// Allocation and release of a small object through the process's operators
// (the size-class allocator in the default build) and through glibc.
void operator_new_threads(benchmark::State& state)
{
    if (state.thread_index() == 0) single_threaded = false;
    for (auto _ : state) {
        char* p = new char[48];
        benchmark::DoNotOptimize(p);
        delete[] p;
    }
}

void glibc_malloc_threads(benchmark::State& state)
{
    for (auto _ : state) {
        void* p = std::malloc(48);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

BENCHMARK(str_copy)->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(std_copy)->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(str_substring)->Arg(0)->Arg(1);
BENCHMARK(std_substring)->Arg(0)->Arg(1);
BENCHMARK(str_append)->Arg(0)->Arg(1);
BENCHMARK(std_append)->Arg(0)->Arg(1);
BENCHMARK(str_compare)->Arg(0)->Arg(1);
BENCHMARK(std_compare)->Arg(0)->Arg(1);
BENCHMARK(str_sprintf)->Arg(0)->Arg(1);
BENCHMARK(std_sprintf)->Arg(0)->Arg(1);
BENCHMARK(str_copy_threads)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();
BENCHMARK(std_copy_threads)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();
BENCHMARK(str_copy_own_threads)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(std_copy_own_threads)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(operator_new_threads)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(glibc_malloc_threads)->Threads(1)->Threads(8)->UseRealTime();

// Console output plus, at the end, the time of each str case over the time of
// its std counterpart (the run with the same arguments).
class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) {
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
                cpu_times[run.benchmark_name()] = run.GetAdjustedCPUTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nstr time / std time (below 1: str is faster)\n");
        for (auto& [name, time] : times) {
            if (name.rfind("str_", 0) != 0) continue;
            auto it = times.find("std_" + name.substr(4));
            if (it != times.end() && it->second > 0)
                std::printf("  %-36s %6.2f\n", name.c_str(), time / it->second);
        }
        // CPU time per iteration is per thread: the cost of one operation
        // whatever the number of cores.
        std::printf("\n8 threads / 1 thread, CPU time per operation (1: no contention)\n");
        for (auto& [name, time] : cpu_times) {
            const size_t at = name.find("/threads:8");
            if (at == std::string::npos) continue;
            auto it = cpu_times.find(name.substr(0, at) + "/threads:1" + name.substr(at + 10));
            if (it != cpu_times.end() && it->second > 0)
                std::printf("  %-36s %6.2f\n", name.substr(0, at).c_str(), time / it->second);
        }
        std::printf("\noperator new and delete / glibc malloc and free, CPU time per operation\n");
        for (auto& [name, time] : cpu_times) {
            if (name.rfind("operator_new_threads", 0) != 0) continue;
            auto it = cpu_times.find("glibc_malloc_threads" + name.substr(20));
            if (it != cpu_times.end() && it->second > 0)
                std::printf("  %-36s %6.2f\n", name.substr(20).c_str(), time / it->second);
        }
    }

private:
    std::map<std::string, double> times;
    std::map<std::string, double> cpu_times;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
