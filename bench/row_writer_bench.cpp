// The CPU a row rewrite costs the process in the batch writer: rounds of
// ROW_WRITER_BENCH_FILES existing files (default 1000, a second of refreshed
// bindings) rewritten together in one folder, or spread over four, each
// round handed over at once and waited for until durable, then the writer
// left idle a while, as between the server's rounds. The time is the whole
// process's CPU (the writer thread and its helpers, the system calls
// included) per round, with the rounds' wall time beside it. The folder is a
// fresh one under ROW_WRITER_BENCH_DIR (default /var/tmp, on the disk).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "core/string/batched_writes.h"
#include "core/string/file_helpers.h"

namespace {

// The idle time after each round, ROW_WRITER_BENCH_IDLE_MS (default 300).
int idle_ms = [] {
    const char* ms = std::getenv("ROW_WRITER_BENCH_IDLE_MS");
    return ms != nullptr && std::atoi(ms) >= 0 ? std::atoi(ms) : 300;
}();

int files_a_round()
{
    const char* count = std::getenv("ROW_WRITER_BENCH_FILES");
    return count != nullptr && std::atoi(count) > 0 ? std::atoi(count) : 1000;
}

std::string fresh_folder()
{
    const char* parent = std::getenv("ROW_WRITER_BENCH_DIR");
    std::string pattern = std::string(parent != nullptr ? parent : "/var/tmp") + "/row-writer-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

// A binding's row as the registrar writes it, with its expiry changed.
std::string row_text(int id, int round)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><row><aor>sip:" + std::to_string(10000 + id) +
           "@pbx.example.test</aor><contact>&lt;sip:" + std::to_string(10000 + id) +
           "@127.0.0.1:25060;transport=udp&gt;;expires=3600</contact><expires>" +
           std::to_string(1800000000 + round) + "</expires><user_agent>bench phone</user_agent></row>";
}

void rewrite_rounds(benchmark::State& state)
{
    const int files = files_a_round();
    const int folders = int(state.range(0));
    const std::string top = fresh_folder();
    const auto path = [&](int i) {
        return str((top + "/" + std::to_string(i % folders) + "/" + std::to_string(i) + ".xml").c_str());
    };
    for (int i = 0; i < files; i++) hand_off_write(str(row_text(i, 0).c_str()), path(i));
    flush_handed_off_writes();
    wait_replaced_files_removed();
    int round = 0;
    for (auto _ : state) {
        round++;
        for (int i = 0; i < files; i++) hand_off_soft_write(str(row_text(i, round).c_str()), path(i));
        flush_handed_off_writes();
        // The server's rounds come a second apart: the writer does between
        // them what it does while idle (removing old contents), inside the
        // count of the process's CPU.
        std::this_thread::sleep_for(std::chrono::milliseconds(idle_ms));
    }
    wait_replaced_files_removed();
    state.SetItemsProcessed(state.iterations() * files);
    state.counters["files"] = files;
    std::filesystem::remove_all(top);
}

}  // namespace

BENCHMARK(rewrite_rounds)->Arg(1)->Arg(4)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
