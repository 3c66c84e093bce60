// What the record limit costs the end of a call once the installation holds
// max_cdr_num records (25,000, as shipped): one record written and
// expire_cdrs run, which takes the oldest record of the domain holding the
// most, for records spread over 1, 10 and 100 domains. Beside it, the
// ceiling: the same record written and the installation's oldest record
// removed with its leg rows, as the limit did when it ignored the domains.
// Prints the time per call over the ceiling's (1: sharing the room among
// the domains costs nothing more).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <vector>

#include "db/schema.h"
#include "db/table.h"
#include "pbx/cdr/record_expiry.h"
#include "runtime/settings/settings.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"

namespace {

constexpr int max_records = 25000;
int next_call = 0;

void set_setting(setting which, const str& value)
{
    std::vector<str> values(registry_count);
    copy_registry_values(values.data());
    values[number_of(which)] = value;
    store_registry_values(values.data());
}

// A finished call's record and one leg row, of the domain, in memory only,
// tied by their link as the writers tie them.
void add_record(int domain) REQUIRES(ctrl_run_mutex)
{
    const str call_id = str::sprintf("call-%d", str::make_arg(++next_call));
    const str link = str::sprintf("link-%d", str::make_arg(next_call));
    const int row = cdr.add(false);
    cdr.set(row, cdr_col::i, call_id, false);
    cdr.set(row, cdr_col::d, str(domain, 1), false);
    cdr.set(row, cdr_col::t0, str("20240101120000"), false);
    cdr.set(row, cdr_col::rl, link, false);
    const int leg = cdre.add(false);
    cdre.set(leg, cdre_col::cid, call_id, false);
    cdre.set(leg, cdre_col::rl, link, false);
}

// The installation full: max_records records, round the domains.
void seed(int domains) REQUIRES(ctrl_run_mutex)
{
    static bool started = false;
    if (!started) {
        settings_file = str("pbx.xml");
        init_registry();
        init_tables();
        declare_large_tables();
        set_setting(setting::max_cdr_num, str(max_records, 1));
        started = true;
    }
    cdr.clear();
    cdre.clear();
    for (int n = 0; n < max_records; n++) add_record(1 + n % domains);
}

void shared_by_domains(benchmark::State& state)
{
    mutex_guard control(ctrl_run_mutex);
    const int domains = int(state.range(0));
    seed(domains);
    const atimestamp now(1700000000u);
    int turn = 0;
    for (auto _ : state) {
        add_record(1 + turn++ % domains);
        expire_cdrs(now);
    }
    benchmark::DoNotOptimize(cdr.size());
}

void installations_oldest(benchmark::State& state)
{
    mutex_guard control(ctrl_run_mutex);
    const int domains = int(state.range(0));
    seed(domains);
    int turn = 0;
    for (auto _ : state) {
        add_record(1 + turn++ % domains);
        const int oldest = cdr.first();
        cdre.remove_where(cdre_col::rl, cdr.get(oldest, cdr_col::rl));
        cdr.remove(oldest);
    }
    benchmark::DoNotOptimize(cdr.size());
}

BENCHMARK(shared_by_domains)->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(installations_oldest)->Arg(1)->Arg(10)->Arg(100);

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char* domains : {"1", "10", "100"}) {
            const double ours = times[std::string("shared_by_domains/") + domains];
            const double ceiling = times[std::string("installations_oldest/") + domains];
            if (ceiling > 0)
                std::printf("%s domains: per call %.2fx the installation's oldest\n", domains, ours / ceiling);
        }
    }

private:
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
