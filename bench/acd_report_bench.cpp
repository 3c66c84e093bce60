// What a queue's statistics document and day report cost over a busy queue's
// history (2,740 records a day, one record every half minute or so, for the
// given number of days), beside the ceiling: walking that day's records
// alone and reading the columns both read. Also the statistics cache's hit.
// The ratio to the ceiling is the figure to watch; the goal is 2x or less.
// The year's history (about a million records) takes some 750 MB.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <set>

#include "core/text/text_utils.h"
#include "db/schema.h"
#include "db/table.h"
#include "pbx/acd/acd_report.h"
#include "pbx/acd/acd_statistics.h"
#include "pbx/acd/acd_statistics_cache.h"
#include "pbx/calls/call_rows.h"
#include "runtime/locale/timezone_table.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"

namespace {

constexpr int records_per_day = 2740;
// Midnight UTC starting the last seeded day; the clock stands at its noon.
constexpr unsigned int last_day = 1700006400u;

int domain = 0;
int queue = 0;
int seeded_days = 0;

atimestamp bench_clock()
{
    return atimestamp(last_day + 43200u);
}

void seed(int days) REQUIRES(ctrl_run_mutex)
{
    if (seeded_days == days) return;
    if (seeded_days == 0) {
        settings_file = str("pbx.xml");
        init_registry();
        init_tables();
        // "cdri" is one of the tables read in the background at start.
        declare_large_tables();
        load_timezones_from(str("<timezones></timezones>"));
        call_wall_clock = bench_clock;
        domain = domains.add(false);
        queue = users.add(false);
        users.set(queue, users_col::domain, str(domain, 1), false);
        users.set(queue, users_col::type, str("acds"), false);
        users.set(queue, users_col::id, str(acds.add(false), 1), false);
    }
    cdri.clear();
    const str domain_text(domain, 1), queue_text(queue, 1);
    // Oldest first, as the records are written; the last day ends at noon.
    const unsigned int first = last_day - unsigned(days - 1) * 86400u;
    for (int day = 0; day < days; day++) {
        const int count = day == days - 1 ? records_per_day / 2 : records_per_day;
        for (int n = 0; n < count; n++) {
            const int row = cdri.add(false);
            const unsigned int stamp = first + unsigned(day) * 86400u + unsigned(n) * 31u;
            cdri.set(row, cdri_col::d, domain_text, false);
            cdri.set(row, cdri_col::u, queue_text, false);
            cdri.set(row, cdri_col::s, atimestamp(stamp).get_string(), false);
            cdri.set(row, cdri_col::f, str("\"Caller\" <sip:+15550100@carrier.test>"), false);
            cdri.set(row, cdri_col::t, str("<sip:sales@pbx.example.test>"), false);
            cdri.set(row, cdri_col::di, str(4000 + n % 7000, 1), false);
            cdri.set(row, cdri_col::dr, str(3000, 1), false);
            cdri.set(row, cdri_col::dt, str(n % 5 == 0 ? 0 : 60000 + n, 1), false);
            cdri.set(row, cdri_col::r, str(n % 5 == 0 ? "hw" : ""), false);
        }
    }
    seeded_days = days;
    if (cdri.size() == 0) std::abort();  // nothing seeded: the figures would mean nothing
}

void statistics_document(benchmark::State& state)
{
    mutex_guard guard(ctrl_run_mutex);
    seed(int(state.range(0)));
    const std::set<int> queues = {queue};
    for (auto _ : state) {
        acd_clear_statistics_cache(domain);
        benchmark::DoNotOptimize(acd_statistics_json(domain, queues, bench_clock(), atimestamp(last_day)));
    }
}

void statistics_cache_hit(benchmark::State& state)
{
    mutex_guard guard(ctrl_run_mutex);
    seed(int(state.range(0)));
    const std::set<int> queues = {queue};
    acd_clear_statistics_cache(domain);
    acd_statistics_json(domain, queues, bench_clock(), atimestamp(last_day));
    for (auto _ : state)
        benchmark::DoNotOptimize(acd_statistics_json(domain, queues, bench_clock(), atimestamp(last_day)));
}

// The mail's form: counts, agents and the day's calls as HTML rows.
void day_report(benchmark::State& state)
{
    mutex_guard guard(ctrl_run_mutex);
    seed(int(state.range(0)));
    for (auto _ : state) {
        std::map<str, str> report;
        acd_cdr_report(queue, report, false, true, str("html"));
        benchmark::DoNotOptimize(report);
    }
}

// The pages' form: counts and agents, no call list.
void day_report_counts(benchmark::State& state)
{
    mutex_guard guard(ctrl_run_mutex);
    seed(int(state.range(0)));
    for (auto _ : state) {
        std::map<str, str> report;
        acd_cdr_report(queue, report, false, false, str("html"));
        benchmark::DoNotOptimize(report);
    }
}

// The ceiling: the day's records of the queue, newest first, each of the
// columns the two read (the report also reads "t"), stopping at the first
// record of the day before.
void day_rows_alone(benchmark::State& state)
{
    mutex_guard guard(ctrl_run_mutex);
    seed(int(state.range(0)));
    const cdri_col durations[] = {cdri_col::di, cdri_col::dr, cdri_col::dt, cdri_col::dh, cdri_col::dl};
    const atimestamp day(last_day);
    for (auto _ : state) {
        int64_t sum = 0;
        for (int row = cdri.last_where(cdri_col::u, str(queue, 1)); row != 0;
             row = cdri.previous_where(row, cdri_col::u)) {
            if (atimestamp(cdri.get(row, cdri_col::s)) < day) break;
            for (cdri_col column : durations) sum += ms_text_to_seconds(cdri.get(row, column));
            sum += cdri.get(row, cdri_col::e).to_int() + cdri.get(row, cdri_col::f).length() +
                   cdri.get(row, cdri_col::t).length() + cdri.get(row, cdri_col::r).length();
        }
        benchmark::DoNotOptimize(sum);
    }
}

}  // namespace

// Grouped by size, so that each history is seeded once.
BENCHMARK(day_rows_alone)->Arg(30)->Unit(benchmark::kMicrosecond);
BENCHMARK(statistics_document)->Arg(30)->Unit(benchmark::kMicrosecond);
BENCHMARK(day_report)->Arg(30)->Unit(benchmark::kMicrosecond);
BENCHMARK(day_report_counts)->Arg(30)->Unit(benchmark::kMicrosecond);
BENCHMARK(statistics_cache_hit)->Arg(30)->Unit(benchmark::kMicrosecond);
BENCHMARK(day_rows_alone)->Arg(365)->Unit(benchmark::kMicrosecond);
BENCHMARK(statistics_document)->Arg(365)->Unit(benchmark::kMicrosecond);
BENCHMARK(day_report)->Arg(365)->Unit(benchmark::kMicrosecond);
BENCHMARK(day_report_counts)->Arg(365)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
