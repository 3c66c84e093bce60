// Rows per second of the table store with 100,000 rows, two indexed columns
// (domain, name) and one encrypted column (password): adding rows, lookups
// through the value index, writing every row file (binary and XML form) and
// reloading the folder. Peers in the same run: the same rows in plain
// standard containers, and unsynced plain file writes and reads, with ratios.
// TABLE_BENCH_DIR chooses the folder (default: a fresh one under /tmp),
// TABLE_BENCH_ROWS the number of rows.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/string/file_helpers.h"
#include "db/table.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"

// The server process is not linked into benches: the settings, failover
// state and half mutexes the table reads are supplied here.
namespace {
std::map<setting, str>& bench_settings()
{
    static auto* settings = new std::map<setting, str>;
    return *settings;
}
constinit lasting_mutex ctrl_storage;
constinit lasting_mutex srv_storage;
}  // namespace

str registry_value(setting which)
{
    auto it = bench_settings().find(which);
    return it == bench_settings().end() ? str() : it->second;
}

str ctrl_read_registry(setting which)
{
    return registry_value(which);
}

void ctrl_write_registry(setting which, const str& value, bool)
{
    bench_settings()[which] = value;
}

bool failover_enabled()
{
    return false;
}

bool failover_is_standby()
{
    return false;
}

mutex& ctrl_run_mutex = ctrl_storage.m;
mutex& srv_run_mutex = srv_storage.m;

namespace {

const str domain("domain");
const str name("name");
const str password("password");
constexpr int domain_count = 100;

int row_count()
{
    const char* text = std::getenv("TABLE_BENCH_ROWS");
    int n = text ? std::atoi(text) : 100000;
    return n > 0 ? n : 100000;
}

std::string bench_folder()
{
    static std::string folder = [] {
        if (const char* given = std::getenv("TABLE_BENCH_DIR")) return std::string(given);
        std::string pattern = "/tmp/vantrel-table-bench-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return folder;
}

struct sample_values {
    std::vector<str> domains;
    std::vector<str> names;
    std::vector<str> passwords;
};

const sample_values& values()
{
    static const sample_values* v = [] {
        auto* made = new sample_values;
        const int n = row_count();
        for (int i = 0; i < domain_count; i++) made->domains.push_back(str::sprintf("d%d.example.com", str::make_arg(i)));
        for (int i = 0; i < n; i++) {
            made->names.push_back(str::sprintf("user%d", str::make_arg(i)));
            made->passwords.push_back(str::sprintf("secret-%d-pin", str::make_arg(i)));
        }
        return made;
    }();
    return *v;
}

void declare(table& t)
{
    t.add_column(domain, true, false);
    t.add_column(name, true, false);
    t.add_column(password, false, true);
}

// A table named after a folder, rows only in memory until written.
table* fill(const std::string& folder) REQUIRES(ctrl_run_mutex)
{
    auto* t = new table(false);
    declare(*t);
    std::filesystem::remove_all(folder);
    t->open(str(folder.c_str()));
    const sample_values& v = values();
    for (size_t i = 0; i < v.names.size(); i++) {
        const int id = t->add(false);
        t->set(id, domain, v.domains[i % domain_count], false);
        t->set(id, name, v.names[i], false);
        t->set(id, password, v.passwords[i], false);
    }
    return t;
}

table* binary_table = nullptr;

std::map<std::string, double> rates;

void report(benchmark::State& state, const char* key, double rows, double seconds)
{
    state.counters["rows_per_second"] = rows / seconds;
    rates[key] = rows / seconds;
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void table_add(benchmark::State& state)
{
    mutex_guard control(ctrl_run_mutex);
    for (auto _ : state) {
        delete binary_table;
        const auto start = std::chrono::steady_clock::now();
        binary_table = fill(bench_folder() + "/binary");
        report(state, "add", row_count(), seconds_since(start));
    }
}
BENCHMARK(table_add)->Iterations(1)->Unit(benchmark::kMillisecond);

void table_lookup(benchmark::State& state)
{
    mutex_guard control(ctrl_run_mutex);
    const sample_values& v = values();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        int found = 0;
        for (const str& n : v.names) found += binary_table->find(name, n) != 0;
        report(state, "lookup", row_count(), seconds_since(start));
        if (found != row_count()) state.SkipWithError("a row was not found");
    }
}
BENCHMARK(table_lookup)->Iterations(1)->Unit(benchmark::kMillisecond);

void write_all(benchmark::State& state, table& t, const char* key) REQUIRES(ctrl_run_mutex)
{
    const auto start = std::chrono::steady_clock::now();
    t.write_to_fs(true);
    bool ok = true;
    for (int id = t.first(); id != 0; id = t.next(id)) ok = t.write_row(id, false) && ok;
    ok = t.write_index() && ok;
    report(state, key, row_count(), seconds_since(start));
    if (!ok) state.SkipWithError("a row file could not be written");
}

void reload(benchmark::State& state, const std::string& folder, const char* key) REQUIRES(ctrl_run_mutex)
{
    const auto start = std::chrono::steady_clock::now();
    table t(true);
    declare(t);
    t.read(str(folder.c_str()));
    report(state, key, row_count(), seconds_since(start));
    const sample_values& v = values();
    const int last = row_count() - 1;
    if (t.size() != row_count() || t.get(t.find(name, v.names[last]), password) != v.passwords[last])
        state.SkipWithError("reloaded rows differ");
}

void table_write_binary(benchmark::State& state)
{
    mutex_guard control(ctrl_run_mutex);
    binary_table->use_binary();
    for (auto _ : state) write_all(state, *binary_table, "write binary");
}
BENCHMARK(table_write_binary)->Iterations(1)->Unit(benchmark::kMillisecond);

void table_reload_binary(benchmark::State& state)
{
    mutex_guard control(ctrl_run_mutex);
    for (auto _ : state) reload(state, bench_folder() + "/binary", "reload binary");
}
BENCHMARK(table_reload_binary)->Iterations(1)->Unit(benchmark::kMillisecond);

void table_write_xml(benchmark::State& state)
{
    mutex_guard control(ctrl_run_mutex);
    table* t = fill(bench_folder() + "/xml");
    for (auto _ : state) write_all(state, *t, "write xml");
    delete t;
}
BENCHMARK(table_write_xml)->Iterations(1)->Unit(benchmark::kMillisecond);

void table_reload_xml(benchmark::State& state)
{
    mutex_guard control(ctrl_run_mutex);
    for (auto _ : state) reload(state, bench_folder() + "/xml", "reload xml");
}
BENCHMARK(table_reload_xml)->Iterations(1)->Unit(benchmark::kMillisecond);

// Peers: the same rows in a std::map with std::map indexes, and files of the
// binary rows' size written with plain open/write/close (no temporary file,
// no sync) and read back whole.
void peer_add_and_lookup(benchmark::State& state)
{
    const sample_values& v = values();
    for (auto _ : state) {
        std::map<int, std::array<std::string, 3>> rows;
        std::map<std::string, std::set<int>> by_domain;
        std::map<std::string, std::set<int>> by_name;
        auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < v.names.size(); i++) {
            const int id = int(i) + 1;
            auto& row = rows[id];
            row[0].assign(v.domains[i % domain_count].get_chars(), size_t(v.domains[i % domain_count].length()));
            row[1].assign(v.names[i].get_chars(), size_t(v.names[i].length()));
            row[2].assign(v.passwords[i].get_chars(), size_t(v.passwords[i].length()));
            by_domain[row[0]].insert(id);
            by_name[row[1]].insert(id);
        }
        report(state, "peer add", row_count(), seconds_since(start));
        start = std::chrono::steady_clock::now();
        int found = 0;
        for (const str& n : v.names) {
            auto it = by_name.find(std::string(n.get_chars(), size_t(n.length())));
            found += it != by_name.end() && !it->second.empty();
        }
        rates["peer lookup"] = row_count() / seconds_since(start);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(peer_add_and_lookup)->Iterations(1)->Unit(benchmark::kMillisecond);

void peer_plain_files(benchmark::State& state)
{
    const std::string folder = bench_folder() + "/plain";
    std::filesystem::create_directories(folder);
    const std::string content(80, 'x');
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int id = 1; id <= row_count(); id++) {
            const std::string path = folder + "/" + std::to_string(id) + ".xml";
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || ::write(fd, content.data(), content.size()) != ssize_t(content.size())) std::abort();
            ::close(fd);
        }
        report(state, "peer write", row_count(), seconds_since(start));
        start = std::chrono::steady_clock::now();
        int64_t total = 0;
        for (int id = 1; id <= row_count(); id++) {
            total += read_whole_file(str((folder + "/" + std::to_string(id) + ".xml").c_str())).length();
        }
        rates["peer reload"] = row_count() / seconds_since(start);
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(peer_plain_files)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    bench_settings()[setting::random] = str("AAECAwQFBgcICQoLDA0ODw==");
    benchmark::Initialize(&argc, argv);
    values();
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%d rows in %s (rows per second)\n", row_count(), bench_folder().c_str());
    const char* lines[][2] = {
        {"add", "peer add"},
        {"lookup", "peer lookup"},
        {"write binary", "peer write"},
        {"write xml", "peer write"},
        {"reload binary", "peer reload"},
        {"reload xml", "peer reload"},
    };
    for (const auto& line : lines) {
        if (!rates.count(line[0])) continue;
        std::printf("%-14s %12.0f", line[0], rates[line[0]]);
        if (rates.count(line[1]))
            std::printf("   %-12s %12.0f   ratio %.2f", line[1], rates[line[1]], rates[line[0]] / rates[line[1]]);
        std::printf("\n");
    }
    delete binary_table;
    if (!std::getenv("TABLE_BENCH_DIR")) std::filesystem::remove_all(bench_folder());
    benchmark::Shutdown();
    return 0;
}
