// What the bulk update's selection of a numeric range costs: the range
// 200-2000000000 over a domain of the given number of extensions, beside
// the ceiling of looking up each of the domain's names once (find_account
// per name). A walk over every number of such a range would take some two
// billion look-ups; the selection walks the domain's names instead, so its
// ratio to the ceiling is the figure to watch (goal: 2x or less), and it
// does not grow with the width of the range.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "db/schema.h"
#include "db/table.h"
#include "pbx/accounts/accounts.h"
#include "runtime/sync/half_mutexes.h"
#include "runtime/sync/mutex.h"
#include "server/settings.h"
#include "web/forms/bulk_update.h"

namespace {

int domain = 0;
int seeded = 0;
std::vector<str> names;

void seed(int accounts) REQUIRES(ctrl_run_mutex)
{
    if (seeded == accounts) return;
    if (seeded == 0) {
        settings_file = str("pbx.xml");
        init_registry();
        init_tables();
        domain = domains.add(false);
        domain_alias.set(domain_alias.add(false), domain_alias_col::domain, str(domain, 1), false);
    }
    users.clear();
    user_alias.clear();
    names.clear();
    const str domain_text(domain, 1);
    for (int i = 0; i < accounts; i++) {
        const int account = users.add(false);
        users.set(account, users_col::domain, domain_text, false);
        users.set(account, users_col::type, str("extensions"), false);
        const int alias = user_alias.add(false);
        const str name(1000 + i, 1);
        user_alias.set(alias, user_alias_col::user, str(account, 1), false);
        user_alias.set(alias, user_alias_col::domain, domain_text, false);
        user_alias.set(alias, user_alias_col::name, name, false);
        names.push_back(name);
    }
    seeded = accounts;
    std::set<int> check;
    select_accounts_by_spec(check, str("200-2000000000"), domain, str("extensions"));
    if (int(check.size()) != accounts) std::abort();  // the figures would mean nothing
}

void wide_range(benchmark::State& state)
{
    mutex_guard guard(ctrl_run_mutex);
    seed(int(state.range(0)));
    for (auto _ : state) {
        std::set<int> selected;
        select_accounts_by_spec(selected, str("200-2000000000"), domain, str("extensions"));
        benchmark::DoNotOptimize(selected);
    }
}

// The ceiling: every name of the domain looked up once.
void each_name_once(benchmark::State& state)
{
    mutex_guard guard(ctrl_run_mutex);
    seed(int(state.range(0)));
    for (auto _ : state) {
        std::set<int> selected;
        for (const str& name : names) selected.insert(find_account(domain, name));
        benchmark::DoNotOptimize(selected);
    }
}

}  // namespace

BENCHMARK(wide_range)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(each_name_once)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
